#pragma once
// The bodies of the token exchange. Unlike the other records they use the snake_case keys of the
// exchange beside "installId" and "device". They carry secrets: never log them.
#include <cstdint>
#include <string>

#include "api/types/common.hpp"

namespace movrel_desktop_lib::api::types {

struct DeviceInfo {
  std::string name;
  Platform platform = Platform::Mac;
  std::string os_version;
  std::string app_version;
  std::string install_id;

  static DeviceInfo from_json(const Value& v);
  Value to_json() const;
  bool operator==(const DeviceInfo&) const = default;
};

// "grant_type" is always "authorization_code".
struct TokenCodeRequest {
  std::string code;
  std::string code_verifier;
  std::string redirect_uri;
  DeviceInfo device;

  static TokenCodeRequest from_json(const Value& v);
  Value to_json() const;
  bool operator==(const TokenCodeRequest&) const = default;
};

// "grant_type" is always "refresh_token".
struct TokenRefreshRequest {
  std::string refresh_token;
  std::string install_id;

  static TokenRefreshRequest from_json(const Value& v);
  Value to_json() const;
  bool operator==(const TokenRefreshRequest&) const = default;
};

struct UserRef {
  std::string id;
  std::string email;
  std::string name;
  Language locale = Language::En;

  static UserRef from_json(const Value& v);
  Value to_json() const;
  bool operator==(const UserRef&) const = default;
};

struct WorkspaceRef {
  std::string id;
  std::string name;
  Role role = Role::Member;

  static WorkspaceRef from_json(const Value& v);
  Value to_json() const;
  bool operator==(const WorkspaceRef&) const = default;
};

struct TokenResponse {
  std::string access_token;
  std::uint32_t expires_in = 0;  // seconds
  std::string refresh_token;
  std::string device_id;
  UserRef user;
  WorkspaceRef workspace;

  static TokenResponse from_json(const Value& v);
  Value to_json() const;  // the fake service's answer
  bool operator==(const TokenResponse&) const = default;
};

// The "grant_type" of a token request body, or none when it has no string one.
std::optional<std::string> grant_type_of(const Value& body);

}  // namespace movrel_desktop_lib::api::types
