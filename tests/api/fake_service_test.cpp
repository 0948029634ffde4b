// The fake service refuses what the real service and storage would, so callers' tests can rely on it.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "api/client.hpp"
#include "api/http.hpp"
#include "base/crypto.hpp"
#include "support/clock/fake_clock.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/fake_service/tokens.hpp"

namespace movrel_desktop_lib::testing::fake_service {
namespace {

using api::errors::ErrorCode;
using Kind = ErrorCode::Kind;

TEST(FakeService, RefusesRequestsTheServiceWouldRefuse) {
  FakeService fake;
  auto tokens = std::make_shared<FakeTokens>(fake);
  const std::string bearer = "Bearer " + tokens->access_token();
  api::http::Client http;
  auto send = [&](std::string method, std::string path, std::vector<api::http::Header> headers,
                  std::optional<std::string_view> body = std::nullopt) {
    api::http::Request r{std::move(method), fake.base_url() + path, std::move(headers), body, std::chrono::seconds(5)};
    auto answer = http.send(r).value();
    return std::make_pair(answer.status, api::errors::ApiError::from_response(answer.status, answer.body).code);
  };
  const api::http::Header time{"x-device-time", "2025-03-04T05:06:07.000Z"};
  const api::http::Header json{"Content-Type", "application/json"};
  struct Case {
    std::string name;
    std::pair<std::uint16_t, ErrorCode> got;
    std::uint16_t status;
    ErrorCode code;
  };
  const std::vector<Case> cases = {
      {"no device time", send("GET", "/settings", {{"Authorization", bearer}}), 400, Kind::invalid},
      {"device time without millis", send("GET", "/settings", {{"Authorization", bearer}, {"x-device-time", "2025-03-04T05:06:07Z"}}),
       400, Kind::invalid},
      {"no token", send("GET", "/settings", {time}), 401, Kind::unauthenticated},
      {"unknown token", send("GET", "/settings", {{"Authorization", "Bearer nope"}, time}), 401, Kind::unauthenticated},
      {"body not of its record", send("POST", "/meetings", {{"Authorization", bearer}, time, json}, "{}"), 400, Kind::invalid},
      {"body without a content type", send("PUT", "/settings", {{"Authorization", bearer}, time}, "{}"), 400, Kind::invalid},
      {"unknown meeting", send("POST", "/meetings/m-9/discard", {{"Authorization", bearer}, time}), 404, Kind::not_found},
      {"unknown route", send("GET", "/nothing", {{"Authorization", bearer}, time}), 404, Kind::not_found},
      {"recent without limit", send("GET", "/meetings/recent", {{"Authorization", bearer}, time}), 400, Kind::invalid},
      {"token with a bearer", send("POST", "/token", {{"Authorization", bearer}, time, json},
                                   R"({"grant_type":"refresh_token","refresh_token":"x","installId":"i"})"),
       400, Kind::invalid},
      {"unknown refresh token", send("POST", "/token", {time, json},
                                     R"({"grant_type":"refresh_token","refresh_token":"x","installId":"i"})"),
       400, Kind::invalid_grant},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.first, c.status) << c.name;
    EXPECT_EQ(c.got.second, c.code) << c.name;
  }
}

TEST(FakeService, FollowsAMeetingThroughItsLife) {
  FakeService fake;
  auto tokens = std::make_shared<FakeTokens>(fake);
  auto api = api::client::HttpDeviceApi::with_limits(fake.base_url(), tokens, testing::make_fake_clock(), {});
  api::types::CreateMeetingRequest create;
  create.client_meeting_id = "c-1";
  const auto id = api->create_meeting(create).value().meeting_id;
  EXPECT_EQ(api->create_meeting(create).value().meeting_id, id);  // same local id, same meeting

  const std::string bytes = "0123456789";
  const api::types::PieceUrlRequest piece{pieces::Track::Call, 3, bytes.size(),
                                          base::crypto::base64(base::crypto::sha256(bytes)), 0, 10};
  EXPECT_EQ(api->piece_confirm(id, {pieces::Track::Call, 3}).error().code, Kind::object_missing);
  auto link = api->piece_upload_url(id, piece).value();

  // The storage checks the signature and refuses a bearer token.
  api::http::Client http;
  auto put = [&](std::string url, std::vector<api::http::Header> headers, std::string_view body) {
    auto answer = http.send({"PUT", std::move(url), std::move(headers), body, std::chrono::seconds(5)}).value();
    return api::errors::ApiError::from_storage_response(answer.status, answer.body).code;
  };
  const std::string unsigned_url = link.url.substr(0, link.url.find('?')) + "?sig=forged";
  EXPECT_TRUE(put(unsigned_url, {}, bytes).is_other("SignatureDoesNotMatch"));
  EXPECT_TRUE(put(link.url, {{"Authorization", "Bearer x"}}, bytes).is_other("InvalidArgument"));
  EXPECT_EQ(put(link.url, {}, bytes + "!"), Kind::too_large);
  EXPECT_TRUE(put(link.url, {}, bytes.substr(1)).is_other("IncompleteBody"));

  const auto file = std::filesystem::temp_directory_path() / ("movrel-fake-" + base::crypto::hex(base::crypto::random_bytes(4)));
  std::ofstream(file, std::ios::binary) << bytes;
  const auto uploaded = api->put_piece(link, file);
  std::filesystem::remove(file);
  ASSERT_TRUE(uploaded) << uploaded.error();
  auto confirmed = api->piece_confirm(id, {pieces::Track::Call, 3}).value();
  EXPECT_EQ(confirmed.received.call, std::vector<std::uint32_t>{3});
  EXPECT_EQ(api->piece_upload_url(id, piece).error().code, Kind::piece_confirmed);

  api::types::FinishRequest finish;
  finish.pieces = {1, 4};
  auto finished = api->finish(id, finish).value();
  EXPECT_EQ(finished.missing.mic, std::vector<std::uint32_t>{0});
  EXPECT_EQ(finished.missing.call, (std::vector<std::uint32_t>{0, 1, 2}));
  // A finished meeting still takes the pieces its finish record counts; a discarded one is closed.
  EXPECT_EQ(api->piece_upload_url(id, piece).error().code, Kind::piece_confirmed);
  ASSERT_TRUE(api->discard(id));
  EXPECT_TRUE(fake.meeting(id)->discarded);
  EXPECT_EQ(api->piece_upload_url(id, piece).error().code, Kind::meeting_closed);
}

}  // namespace
}  // namespace movrel_desktop_lib::testing::fake_service
