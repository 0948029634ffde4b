// The command vocabulary and its common rules, through the page bridge: exact names, strict
// arguments, and each command's answer when no service was created.
#include "app_commands/fixture.hpp"

namespace movrel_desktop_lib::app::testing {
namespace {

struct Row {
  const char* name;
  const char* args;
  std::string answer;  // the whole envelope
};

const std::string kStarting = err("the app is still starting");
const std::string kNoTranscriber = err("transcription_unavailable");
std::string no_service(std::string_view key, std::string_view command) {
  return err(fmt::format("invalid args `{}` for command `{}`: the service `{}` is not registered", key, command, key));
}

// Every command, with good arguments, when start-up created no service at all.
TEST_F(CommandsTest, EveryCommandAnswersAsForAMissingService) {
  const std::vector<Row> rows = {
      {"record_now", "{}", ok("null")},
      {"pause_recording", "{}", ok("null")},
      {"resume_recording", "{}", ok("null")},
      {"stop_recording", "{}", ok("null")},
      {"discard_recording", "{}", ok("null")},
      {"mark_private", "{}", ok("null")},
      {"answer_ask", R"({"record":true})", ok("null")},
      {"retry_held", "{}", ok("0")},
      {"get_snapshot", "{}", kStarting},
      {"check_for_updates", "{}", err("updates_off")},
      {"sign_in_start", R"({"locale":"en"})", no_service("session", "sign_in_start")},
      {"sign_in_reopen", "{}", no_service("session", "sign_in_reopen")},
      {"sign_in_cancel", "{}", no_service("session", "sign_in_cancel")},
      {"fit_tray", R"({"height":200})", ok("null")},
      {"fit_ask", R"({"height":120})", ok("null")},
      {"fit_badge", R"({"height":60})", ok("null")},
      {"hide_tray", "{}", ok("null")},
      {"open_settings", "{}", ok("null")},
      {"open_sign_in", "{}", ok("null")},
      {"open_website", R"({"path":"/"})", ok("null")},
      {"set_badge_visible", R"({"visible":true})", kStarting},
      {"set_appearance", R"({"appearance":"dark"})", ok("null")},
      {"get_appearance", "{}", ok(R"("dark")")},
      {"set_start_at_sign_in", R"({"on":false})", ok("null")},
      {"set_mic_device", R"({"deviceId":"mic-2"})", kStarting},
      {"open_first_run", "{}", ok("null")},
      {"finish_first_run", R"({"callFailed":false})", ok("null")},
      {"play_test_sound", "{}", ok("null")},
      {"first_run_test", "{}", no_service("state", "first_run_test")},
      {"macos_major", "{}", ok("0")},
      {"request_permission", R"({"kind":"accessibility"})", ok(R"("granted")")},
      {"permission_states", "{}",
       ok(R"([{"permission":"microphone","state":"granted"},{"permission":"system_audio","state":"granted"},)"
          R"({"permission":"accessibility","state":"granted"}])")},
      {"open_permission_settings", R"({"kind":"microphone"})", ok("null")},
      {"get_settings_view", "{}", kStarting},
      {"refresh_settings", "{}", kStarting},
      {"change_setting", R"({"change":{"kind":"record_mode","mode":"manual"}})", kStarting},
      {"pause_auto", R"({"until":"hour"})", kStarting},
      {"resume_auto", "{}", kStarting},
      {"pick_english_model", R"({"path":null})", kNoTranscriber},
      {"use_found_model", R"({"path":"/models/a.bin"})", kNoTranscriber},
      {"look_for_models", R"({"everywhere":false})", kNoTranscriber},
      {"cancel_model_search", "{}", kNoTranscriber},
      {"remove_model", "{}", kNoTranscriber},
      {"cancel_model_download", "{}", kNoTranscriber},
      {"choose_processing", R"({"choice":"server"})", kNoTranscriber},
      {"get_processing_view", "{}", kNoTranscriber},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(invoke(row.name, row.args), row.answer) << row.name;
  }
}

TEST_F(CommandsTest, NamesMatchExactlyAndBadArgumentsAreRefusedBeforeTheCommandRuns) {
  const auto invalid = [](std::string_view key, std::string_view command, std::string_view reason) {
    return err(fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason));
  };
  const std::vector<Row> rows = {
      {"Quit", "{}", err("Command Quit not found")},
      {"quit ", "{}", err("Command quit  not found")},
      {"get_snapshots", "{}", err("Command get_snapshots not found")},
      {"answer_ask", "{}", invalid("record", "answer_ask", "command answer_ask missing required key record")},
      {"answer_ask", "[true]", invalid("record", "answer_ask", "command answer_ask missing required key record")},
      {"answer_ask", "null", invalid("record", "answer_ask", "command answer_ask missing required key record")},
      {"answer_ask", R"({"record":"true"})",
       invalid("record", "answer_ask", R"(invalid type: string "true", expected a boolean)")},
      {"answer_ask", R"({"record":null})", invalid("record", "answer_ask", "invalid type: null, expected a boolean")},
      {"fit_tray", R"({"height":"100"})", invalid("height", "fit_tray", R"(invalid type: string "100", expected f64)")},
      {"open_website", R"({"path":{}})", invalid("path", "open_website", "invalid type: map, expected a string")},
      {"set_mic_device", R"({"deviceId":7})",
       invalid("deviceId", "set_mic_device", "invalid type: integer `7`, expected a string")},
      {"sign_in_start", R"({"locale":null})", no_service("session", "sign_in_start")},
      {"choose_processing", R"({"choice":"cloud"})",
       invalid("choice", "choose_processing", "unknown variant `cloud`, expected `server` or `device`")},
      {"choose_processing", R"({"choice":"Server"})",
       invalid("choice", "choose_processing", "unknown variant `Server`, expected `server` or `device`")},
      {"change_setting", "{}", invalid("change", "change_setting", "command change_setting missing required key change")},
      {"pause_auto", R"({"until":"Hour"})", err(R"(unknown pause "Hour")")},
      {"pause_auto", R"({"until":"we\"ek"})", err(R"(unknown pause "we\"ek")")},
      {"set_appearance", R"({"appearance":"Dark"})", err("unknown_appearance")},
      {"request_permission", R"({"kind":"camera"})", err(R"(unknown permission "camera")")},
      {"open_permission_settings", R"({"kind":"Microphone"})", err(R"(unknown permission "Microphone")")},
      {"open_website", R"({"path":"//evil.example/x"})", err("not a page of the website")},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(invoke(row.name, row.args), row.answer) << row.name << " " << row.args;
  }
}

TEST_F(CommandsTest, ExtraMembersAreIgnoredAndAnOptionalStringMayBeNullOrAbsent) {
  EXPECT_EQ(invoke("fit_tray", R"({"height":300,"width":10})"), ok("null"));
  // Both reach the device check, which a cleared choice skips, then the missing recorder.
  EXPECT_EQ(invoke("set_mic_device", R"({"deviceId":null})"), kStarting);
  EXPECT_EQ(invoke("set_mic_device", R"({})"), kStarting);
  EXPECT_EQ(invoke("set_mic_device", R"({"deviceId":"nope"})"), err("not_found"));
}

}  // namespace
}  // namespace movrel_desktop_lib::app::testing
