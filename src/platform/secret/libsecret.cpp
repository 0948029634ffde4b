#include <libsecret/secret.h>

#include "platform/secret/secret.hpp"

namespace movrel_desktop_lib::platform::secret {

namespace {

// Items are found by their two attributes alone, whichever program stored them.
const SecretSchema* schema() {
  static const SecretSchema kSchema = [] {
    SecretSchema s{};
    s.name = "com.movrel.desktop.Secret";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &kSchema;
}

// Takes the error over and answers its text.
std::string take_text(GError* error) {
  std::string text = error && error->message ? error->message : "the secret service failed";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> LibsecretBackend::lookup(std::string_view service,
                                                                                std::string_view account) {
  const std::string s(service);
  const std::string a(account);
  GError* error = nullptr;
  gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "service", s.c_str(), "account",
                                             a.c_str(), nullptr);
  if (error) {
    if (found) secret_password_free(found);
    return std::unexpected(take_text(error));
  }
  if (!found) return std::optional<std::string>();
  std::string text(found);
  secret_password_free(found);
  return std::optional<std::string>(std::move(text));
}

std::expected<void, std::string> LibsecretBackend::store(std::string_view service, std::string_view account,
                                                         std::string_view secret) {
  const std::string s(service);
  const std::string a(account);
  const std::string value(secret);
  const std::string label = s + " " + a;
  GError* error = nullptr;
  const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                                 nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
  if (!ok || error) return std::unexpected(take_text(error));
  return {};
}

std::expected<void, std::string> LibsecretBackend::remove(std::string_view service, std::string_view account) {
  const std::string s(service);
  const std::string a(account);
  GError* error = nullptr;
  // FALSE without an error means there was nothing to remove.
  secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
  if (error) return std::unexpected(take_text(error));
  return {};
}

}  // namespace movrel_desktop_lib::platform::secret
