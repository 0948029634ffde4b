#include "shell/gtk/gtk_shell_impl.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "base/json.hpp"
#include "base/log.hpp"
#include "shell_config/shell_config.hpp"

namespace movrel_desktop_lib::shell {

namespace {

constexpr std::string_view kTarget = "movrel_desktop_lib::shell::gtk";

void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!shell_config::is_app_origin(uri) || !impl->options.responder) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not a page of the app");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  PageResponse page = impl->options.responder(webkit_uri_scheme_request_get_path(request));
  GBytes* bytes = g_bytes_new(page.body.data(), page.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(page.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(page.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, page.content_type.c_str());
  // Setting the headers replaces the content type, so it goes among them as well.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", page.content_type.c_str());
  for (const auto& [name, value] : page.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
  // A new window is never made, and a page never leaves the app's origin (a dropped file included).
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || uri == nullptr || !shell_config::is_app_origin(uri)) {
    base::log::warn(kTarget, "a navigation out of the app was refused in window {}", static_cast<View*>(data)->spec.label);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// Hands a command's answer back to the page that asked, on the main thread.
class GtkReplySink final : public ReplySink {
 public:
  GtkReplySink(GtkLoop& loop, WebKitScriptMessageReply* reply, JSCContext* context)
      : loop_(loop), reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~GtkReplySink() override {
    if (reply_ == nullptr) return;
    // Unanswered only when the loop ended first; the page is going away with it.
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  void resolve(std::string value_json) override { answer(bridge::PageBridge::envelope_ok(value_json)); }
  void reject(std::string text) override { answer(bridge::PageBridge::envelope_error(text)); }

 private:
  void answer(std::string envelope) {
    WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
    JSCContext* context = context_;
    auto send = [reply, context, envelope = std::move(envelope)] {
      JSCValue* value = jsc_value_new_string(context, envelope.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    if (loop_.on_main()) return send();
    (void)loop_.post(send);
  }

  GtkLoop& loop_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* v = static_cast<View*>(data);
  auto sink = std::make_shared<GtkReplySink>(v->shell->loop, reply, jsc_value_get_context(value));
  const char* uri = webkit_web_view_get_uri(v->web);
  std::string message;
  if (jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    message = text;
    g_free(text);
  }
  v->shell->bridge->handle(v->spec.label, uri != nullptr ? uri : "", message, Reply(std::move(sink)));
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A load that fails ends here as well.
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* v = static_cast<View*>(data);
  v->shell->page_finished(*v);
}

// The payload as JSON text, written once for every window and subscription.
Result<std::string> payload_text(const Json& payload) {
  try {
    return base::json::dump(payload);
  } catch (const std::exception& e) {
    return std::unexpected(platform(std::string("the event's payload cannot be written: ") + e.what()));
  }
}

}  // namespace

// ---- serving the pages ----
void GtkShell::Impl::serve_pages() {
  WebKitWebContext* context = webkit_web_context_get_default();
  const std::string scheme(shell_config::kAppScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

// ---- a window's page: its label, its sender, the policy and the load's end ----
void GtkShell::Impl::make_page(View& v, WebKitWebView* related, WebKitSettings* settings) {
  v.ucm = webkit_user_content_manager_new();
  const std::string label_script = bridge::PageBridge::label_script(v.spec.label);
  WebKitUserScript* script = webkit_user_script_new(label_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(v.ucm, script);
  webkit_user_script_unref(script);
  const std::string handler = std::string(bridge::kMessageHandler);
  webkit_user_content_manager_register_script_message_handler_with_reply(v.ucm, handler.c_str(), nullptr);
  g_signal_connect(v.ucm, ("script-message-with-reply-received::" + handler).c_str(), G_CALLBACK(on_message), &v);

  // Each view has its own content manager (its label, its sender), and all share one web process.
  if (related == nullptr) {
    v.web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_context_get_default(),
                                         "settings", settings, "user-content-manager", v.ucm, nullptr));
  } else {
    v.web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", settings,
                                         "user-content-manager", v.ucm, nullptr));
  }
  g_signal_connect(v.web, "decide-policy", G_CALLBACK(decide_policy), &v);
  g_signal_connect(v.web, "load-changed", G_CALLBACK(on_load_changed), &v);
}

// ---- the order the pages load in ----
void GtkShell::Impl::schedule_quiet_start() {
  // The app decides what to show a moment after start; a start that shows nothing (the login
  // item's) still has every page loaded, ready for the first click.
  quiet_start = g_timeout_add(
      static_cast<guint>(std::max<std::int64_t>(0, options.hidden_pages_after.count())),
      [](gpointer data) -> gboolean {
        auto* impl = static_cast<Impl*>(data);
        impl->quiet_start = 0;
        if (!impl->hidden_turn && !impl->lead_shown) impl->load_next_hidden();
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkShell::Impl::load_page(View& v) {
  if (v.page != View::Page::Waiting) return;
  v.page = View::Page::Loading;
  base::log::debug(kTarget, "the page of window {} loads", v.spec.label);
  webkit_web_view_load_uri(v.web, std::string(bridge::kPageUrl).c_str());
}

void GtkShell::Impl::page_shown(View& v) {
  if (hidden_turn || (lead != nullptr && lead_shown)) return load_page(v);
  if (&v == lead) {
    lead_shown = true;
    // Loaded while hidden: what waits now is its first paint.
    if (v.page == View::Page::Loaded) load_hidden_once_painted(v);
    return;
  }
  if (v.page != View::Page::Waiting) return;
  load_page(v);
  lead = &v;
  lead_shown = true;
}

void GtkShell::Impl::page_prepared(View& v) {
  if (hidden_turn || lead != nullptr || v.page != View::Page::Waiting) return;
  load_page(v);
  lead = &v;
}

void GtkShell::Impl::page_finished(View& v) {
  // Only the first load counts: a later navigation of the page changes nothing here.
  if (v.page != View::Page::Loading) return;
  v.page = View::Page::Loaded;
  if (&v == lead) {
    if (lead_shown) load_hidden_once_painted(v);
    return;
  }
  if (&v == hidden_loading) load_next_hidden();
}

void GtkShell::Impl::load_hidden_once_painted(View& v) {
  // The load has ended, or the window of a page loaded before is being shown, but the page draws
  // only afterwards, and a hidden page's script would run first. The second frame's callback comes
  // once the first frame is on screen. A page hears it is shown a moment after the window is; one
  // hidden again before it drew has no frames, and then nothing waits long for them.
  static constexpr std::string_view kPainted =
      "return new Promise((painted) => {"
      "  const frames = () => requestAnimationFrame(() => requestAnimationFrame(() => painted()));"
      "  if (document.visibilityState === 'visible') frames();"
      "  else document.addEventListener('visibilitychange', frames, {once: true});"
      "  setTimeout(painted, 1000);"
      "});";
  webkit_web_view_call_async_javascript_function(
      v.web, kPainted.data(), static_cast<gssize>(kPainted.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::pair<std::weak_ptr<int>, Impl*>> held(static_cast<std::pair<std::weak_ptr<int>, Impl*>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        if (error) g_error_free(error);  // the pages load all the same
        if (held->first.expired()) return;
        if (!held->second->hidden_turn) held->second->load_next_hidden();
      },
      new std::pair<std::weak_ptr<int>, Impl*>(alive, this));
}

void GtkShell::Impl::load_next_hidden() {
  hidden_turn = true;
  hidden_loading = nullptr;
  if (quiet_start != 0) {
    g_source_remove(quiet_start);
    quiet_start = 0;
  }
  for (View* v : order) {
    if (v->page == View::Page::Waiting) {
      hidden_loading = v;
      load_page(*v);
      return;
    }
  }
}

// ---- events to the pages, commands from them ----
void GtkShell::Impl::deliver_next(View& v) {
  if (v.delivering || v.events.empty()) return;
  v.delivering = true;
  const std::string message = std::move(v.events.front());
  v.events.pop_front();
  // The message goes as an argument of one fixed function body: the page's engine compiles that
  // body once and reuses it, where a fresh script text per event had to be parsed and compiled
  // anew in every window, hidden ones included.
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "message", g_variant_new_string(message.c_str()));
  // WebKit reads the arguments but never takes the floating reference, so without ours every
  // event's copy stayed in memory for good (a recording sends six a second).
  GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
  // One at a time, so the page sees the events in the order they were sent.
  webkit_web_view_call_async_javascript_function(
      v.web, bridge::kEventFunction.data(), static_cast<gssize>(bridge::kEventFunction.size()),
      arguments, nullptr, "app://localhost/native-event.js", nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* view = static_cast<View*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        if (error) {
          base::log::debug(kTarget, "an event did not reach window {}: {}", view->spec.label, error->message);
          g_error_free(error);
        }
        view->delivering = false;
        view->shell->deliver_next(*view);
      },
      &v);
  g_variant_unref(arguments);
}

Result<void> GtkShell::emit(std::string_view event, const Json& payload) {
  auto text = payload_text(payload);
  if (!text) return std::unexpected(text.error());
  auto task = [impl = impl_.get(), event = std::string(event), payload = std::move(*text)] {
    for (View* v : impl->order) {
      for (auto id : impl->bridge->subscribers(v->spec.label, event)) {
        v->events.push_back(bridge::PageBridge::event_message(event, id, payload));
      }
      impl->deliver_next(*v);
    }
  };
  if (!impl_->loop.post(std::move(task))) return std::unexpected(ShellError{ShellError::Kind::NotRunning, {}});
  return {};
}

Result<void> GtkShell::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  if (!has_window(label)) return std::unexpected(no_window(label));
  auto text = payload_text(payload);
  if (!text) return std::unexpected(text.error());
  auto task = [impl = impl_.get(), label = std::string(label), event = std::string(event),
               payload = std::move(*text)] {
    View* v = impl->find(label);
    for (auto id : impl->bridge->subscribers(label, event)) {
      v->events.push_back(bridge::PageBridge::event_message(event, id, payload));
    }
    impl->deliver_next(*v);
  };
  if (!impl_->loop.post(std::move(task))) return std::unexpected(ShellError{ShellError::Kind::NotRunning, {}});
  return {};
}

void GtkShell::set_command_handler(CommandHandler handler) {
  (void)impl_->on_main<void>([this, &handler]() -> Result<void> {
    impl_->bridge->set_command_handler(std::move(handler));
    return {};
  });
}

}  // namespace movrel_desktop_lib::shell
