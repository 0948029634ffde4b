// How service and storage answers become one error with a code.
#include <gtest/gtest.h>

#include "api/errors.hpp"

namespace movrel_desktop_lib::api::errors {
namespace {

using Kind = ErrorCode::Kind;

TEST(ApiErrors, ServiceAnswersMapToCodesWithTheServiceCodeWinning) {
  struct Case {
    std::uint16_t status;
    std::string body;
    ErrorCode code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {404, R"({"error":{"code":"meeting_closed"}})", Kind::meeting_closed, ""},
      {401, R"({"error":{"code":"token_expired","message":"expired"}})", Kind::token_expired, "expired"},
      {500, R"({"error":{"code":"conflict","message":7}})", Kind::conflict, ""},
      {403, "<html>Forbidden</html>", ErrorCode::other("http_403"), "HTTP 403"},
      {401, "", Kind::unauthenticated, "HTTP 401"},
      {404, "[]", Kind::not_found, "HTTP 404"},
      {429, R"({"error":{"code":42}})", Kind::rate_limited, "HTTP 429"},
      {500, R"({"error":"boom"})", Kind::internal, "HTTP 500"},
      {502, "", Kind::unavailable, "HTTP 502"},
      {503, "", Kind::unavailable, "HTTP 503"},
      {504, "", Kind::unavailable, "HTTP 504"},
      {418, "", ErrorCode::other("http_418"), "HTTP 418"},
      {302, "", ErrorCode::other("http_302"), "HTTP 302"},
      {400, R"({"error":{"code":"brand_new"}})", ErrorCode::other("brand_new"), ""},
      {400, R"({"error":{"code":"network"}})", ErrorCode::other("network"), ""},
  };
  for (const auto& c : cases) {
    const ApiError e = ApiError::from_response(c.status, c.body);
    EXPECT_EQ(e.status, c.status) << c.body;
    EXPECT_EQ(e.code, c.code) << c.status << " " << c.body << " → " << e.code.as_wire();
    EXPECT_EQ(e.message, c.message) << c.body;
    EXPECT_FALSE(e.details) << c.body;
  }
  // "network" from the service prints the same but is not the device's own network code.
  EXPECT_FALSE(ApiError::from_response(400, R"({"error":{"code":"network"}})").code == Kind::network);
  EXPECT_EQ(ErrorCode(Kind::network).as_wire(), "network");
}

TEST(ApiErrors, DetailsAreKeptWholeAndNullMeansNone) {
  const auto e = ApiError::from_response(429, R"({"error":{"code":"rate_limited","details":{"retryAfter":30,"x":[1]}}})");
  ASSERT_TRUE(e.details);
  EXPECT_EQ(e.details->dump(), R"({"retryAfter":30,"x":[1]})");
  EXPECT_EQ(e.retry_after_secs(), 30u);
  EXPECT_FALSE(ApiError::from_response(429, R"({"error":{"code":"rate_limited","details":null}})").details);
}

TEST(ApiErrors, WireTextsRoundTripAndUnknownTextsAreKept) {
  for (std::string_view w : {"invalid", "unauthenticated", "token_expired", "invalid_grant", "device_revoked",
                             "not_permitted", "workspace_inactive", "not_found", "conflict", "piece_confirmed",
                             "meeting_closed", "too_large", "object_missing", "checksum_mismatch", "app_outdated",
                             "rate_limited", "internal", "unavailable"}) {
    const ErrorCode c = ErrorCode::from_wire(w);
    EXPECT_NE(c.kind(), Kind::Other) << w;
    EXPECT_EQ(c.as_wire(), w);
  }
  EXPECT_EQ(ErrorCode::from_wire("Invalid"), ErrorCode::other("Invalid"));
  EXPECT_EQ(ErrorCode::from_wire(""), ErrorCode::other(""));
  EXPECT_EQ(ErrorCode::from_wire("something_new").as_wire(), "something_new");
}

TEST(ApiErrors, StorageAnswersMapTheirXmlCode) {
  struct Case {
    std::uint16_t status;
    std::string body;
    ErrorCode code;
  };
  const std::vector<Case> cases = {
      {400, "<Error><Code>BadDigest</Code><Message>m</Message></Error>", Kind::checksum_mismatch},
      {400, "<Error><Code>  BadDigest \n</Code></Error>", Kind::checksum_mismatch},
      {400, "<Error><Code>\xC2\xA0" "BadDigest\xE3\x80\x80</Code></Error>", Kind::checksum_mismatch},  // Unicode spaces
      {400, "<Error><Code>InvalidDigest</Code></Error>", Kind::checksum_mismatch},
      {400, "<Error><Code>XAmzContentSHA256Mismatch</Code></Error>", Kind::checksum_mismatch},
      {400, "<Error><Code>XAmzContentChecksumMismatch</Code></Error>", Kind::checksum_mismatch},
      {400, "<Error><Code>EntityTooLarge</Code></Error>", Kind::too_large},
      {400, "<Error><Code>baddigest</Code></Error>", ErrorCode::other("baddigest")},
      {403, "<Error><Code>AccessDenied</Code></Error>", ErrorCode::other("AccessDenied")},
      {403, "<Error><Code></Code></Error>", ErrorCode::other("")},
      {400, "<Error><Code>BadDigest", ErrorCode::other("http_400")},
      {400, "</Code><Code>x", ErrorCode::other("http_400")},
      {503, "", ErrorCode::other("http_503")},
      {400, "\xff\xfe<Code>Bad\xff" "Digest</Code>", ErrorCode::other("Bad\xEF\xBF\xBD" "Digest")},
  };
  for (const auto& c : cases) {
    const ApiError e = ApiError::from_storage_response(c.status, c.body);
    EXPECT_EQ(e.code, c.code) << c.body << " → " << e.code.as_wire();
    EXPECT_EQ(e.status, c.status);
    EXPECT_EQ(e.message, "storage answered HTTP " + std::to_string(c.status));
    EXPECT_FALSE(e.details);
  }
}

TEST(ApiErrors, OtherAccountIsAFixedDeviceError) {
  const ApiError e = ApiError::other_account();
  EXPECT_EQ(e.status, 0);
  EXPECT_TRUE(e.code.is_other("other_account"));
  EXPECT_EQ(e.message, "another account is signed in");
  EXPECT_FALSE(e.details);
}

}  // namespace
}  // namespace movrel_desktop_lib::api::errors
