#include "transcribe/state/stored.hpp"

#include <array>
#include <cstdio>

#include <fcntl.h>

#include "base/fs.hpp"

namespace movrel_desktop_lib::transcribe {

namespace {

using base::json::Value;
namespace classify = found::classify;

constexpr std::array<std::string_view, 2> kChoiceNames{"server", "device"};
constexpr std::array<Choice, 2> kChoices{Choice::Server, Choice::Device};

template <class T>
Value json_or_null(const std::optional<T>& v) {
  return v ? v->to_json() : Value(nullptr);
}

}  // namespace

std::string_view name(Choice choice) { return kChoiceNames[static_cast<std::size_t>(choice)]; }

Choice choice_from_json(const Value& v) { return base::json::get_enum<Choice>(v, kChoiceNames, kChoices); }

std::optional<ChosenModel> ChosenModel::of(const found::FoundModel& found) {
  if (found.reason || !found.serves || !found.sha256) return std::nullopt;
  ChosenModel m;
  if (found.format == classify::Format::WhisperCpp) {
    if (!found.catalogue) return std::nullopt;
    m.name = std::string(found.catalogue->name);
    m.variant = std::string(found.catalogue->variant);
  } else {
    m.name = found.name;
  }
  m.path = found.path;
  m.model = found.model;
  m.source = found.source;
  m.bytes = found.bytes;
  m.modified_ms = found.modified_ms;
  m.tokenizer = found.tokenizer;
  m.serves = *found.serves;
  m.format = found.format;
  m.sha256 = *found.sha256;
  return m;
}

std::optional<coreml::CoreMlModel> ChosenModel::core_ml(const std::filesystem::path& use) const {
  if (format != classify::Format::Whisperkit && format != classify::Format::CoreMl) return std::nullopt;
  return coreml::CoreMlModel{
      .path = use,
      .name = name,
      .tokenizer = tokenizer,
      .english_only = serves == classify::Serves::English,
      .provider = format == classify::Format::Whisperkit ? classify::Provider::Whisperkit
                                                         : classify::Provider::Fluidaudio,
  };
}

Value ChosenModel::to_json() const {
  Value v = Value::object();
  v["path"] = path.string();
  v["name"] = name;
  v["variant"] = variant;
  v["model"] = model;
  v["sha256"] = sha256;
  v["bytes"] = bytes;
  v["modifiedMs"] = modified_ms;
  v["source"] = source.to_json();
  v["format"] = std::string(classify::name(format));
  v["serves"] = std::string(classify::name(serves));
  v["tokenizer"] = tokenizer ? Value(tokenizer->string()) : Value(nullptr);
  return v;
}

Value ChosenModel::view() const {
  Value v = Value::object();
  v["path"] = path.string();
  v["model"] = model;
  v["variant"] = variant;
  v["source"] = source.to_json();
  v["bytes"] = bytes;
  v["format"] = std::string(classify::name(format));
  v["serves"] = std::string(classify::name(serves));
  return v;
}

ChosenModel ChosenModel::from_json(const Value& v) {
  const base::json::Object o(v, "struct ChosenModel");
  ChosenModel m;
  m.path = o.req<std::string>("path");
  m.name = o.req<std::string>("name");
  m.variant = o.req<std::string>("variant");
  m.model = o.req<std::string>("model");
  m.sha256 = o.req<std::string>("sha256");
  m.bytes = o.req<std::uint64_t>("bytes");
  m.modified_ms = o.req<std::uint64_t>("modifiedMs");
  m.source = o.req<found::Source>("source");
  if (const Value* f = o.find("format")) m.format = classify::format_from_json(*f);
  if (const Value* s = o.find("serves")) m.serves = classify::serves_from_json(*s);
  if (auto t = o.opt<std::string>("tokenizer")) m.tokenizer = std::filesystem::path(*t);
  return m;
}

Value Stored::to_json() const {
  Value v = Value::object();
  v["choice"] = std::string(name(choice));
  v["speeds"] = Value::array();
  for (const auto& r : speeds) v["speeds"].push_back(r.to_json());
  v["testing"] = testing ? Value(*testing) : Value(nullptr);
  v["found"] = json_or_null(found);
  v["english"] = json_or_null(english);
  v["englishLarge"] = english_large;
  return v;
}

Stored Stored::from_json(const Value& v) {
  const base::json::Object o(v, "struct Stored");
  Stored s;
  const Value* choice = o.find("choice");
  if (choice == nullptr) base::json::Object::missing("choice");
  s.choice = choice_from_json(*choice);
  s.speed = o.opt<speed::SpeedResult>("speed");
  s.speeds = o.or_default<std::vector<speed::SpeedResult>>("speeds", {});
  s.testing = o.opt<std::string>("testing");
  s.found = o.opt<ChosenModel>("found");
  s.english = o.opt<ChosenModel>("english");
  s.english_large = o.or_default("englishLarge", false);
  return s;
}

std::optional<std::string> stored_text(const Stored& stored) {
  try {
    return base::json::dump_pretty(stored.to_json());
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;  // a path that is not UTF-8 cannot be written as JSON text
  }
}

Stored read_stored(std::string_view text) {
  auto read = base::json::read(text, [](const Value& v) { return Stored::from_json(v); });
  return read ? std::move(*read) : Stored{};
}

Stored StateFile::load() const {
  auto text = base::fs::read_all(path());
  return text ? read_stored(*text) : Stored{};
}

void StateFile::save(const Stored& stored, std::uint64_t generation) {
  std::lock_guard lock(save_m_);
  if (generation <= written_) return;
  (void)base::fs::create_dirs(folder_);
  const auto text = stored_text(stored);
  if (!text) return;
  auto fd = base::fs::create_fresh(temp_path(), 0666);
  if (!fd || !base::fs::write_all(fd->get(), *text)) return;
  fd->reset();
  if (std::rename(temp_path().c_str(), path().c_str()) != 0) return;
  written_ = generation;
}

}  // namespace movrel_desktop_lib::transcribe
