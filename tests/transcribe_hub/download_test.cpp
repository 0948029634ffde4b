// The catalogue download against the fake service over TLS on loopback.
#include <condition_variable>
#include <cstdlib>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "support/eventually.hpp"
#include "support/fake_service/fake_service.hpp"
#include "transcribe_hub/hub_fixture.hpp"

namespace movrel_desktop_lib::transcribe::testing {
namespace {

using movrel_desktop_lib::testing::eventually;
using movrel_desktop_lib::testing::fake_service::Answer;
using movrel_desktop_lib::testing::fake_service::FakeService;
using movrel_desktop_lib::testing::fake_service::Options;
using movrel_desktop_lib::testing::fake_service::Route;

class DownloadTest : public HubTest {
 protected:
  std::unique_ptr<FakeService> fake;
  std::unique_ptr<model::HttpGet> client;
  std::optional<std::uint64_t> free_bytes;

  void SetUp() override {
    const auto pem = dir.path() / "tls.pem";
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                            "-addext subjectAltName=IP:127.0.0.1 -keyout '" + (dir.path() / "tls.key").string() +
                            "' -out '" + pem.string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    Options options;
    options.tls_cert = pem;
    options.tls_key = dir.path() / "tls.key";
    fake = std::make_unique<FakeService>(options);
    client = model::download_client({.ca_file = pem});
  }
  void TearDown() override {
    if (fake) fake->release_hangs();
  }

  Deps download_deps(std::string name) {
    Deps d = deps();
    d.download_url = fake->origin() + "/updates/" + name;
    d.free_disk = [this](const std::filesystem::path&) { return free_bytes; };
    return d;
  }
  void start_for(std::string name) {
    hub = Transcriber::make(download_deps(std::move(name)));
    hub->with_inner([](Inner& in) { in.stored.choice = Choice::Device; });
  }
  std::optional<Problem> problem() {
    return hub->with_inner([](Inner& in) { return in.problem; });
  }
};

TEST_F(DownloadTest, AGoodFileIsAcceptedAndItsTestOwed) {
  fake->publish("tiny.bin", kModelBytes);
  start_for("tiny.bin");
  hub->with_inner([](Inner& in) { in.stored.speeds = {passed_result(base::text::ascii_lower(kModelSha), false)}; });
  int notices = 0;
  hub->set_on_change([&] { ++notices; });
  hub->download_model(*client);
  EXPECT_EQ(read_file(model_file()), kModelBytes);
  EXPECT_FALSE(std::filesystem::exists(folder / "models" / "tiny.bin.part"));
  EXPECT_TRUE(hub->stored().speeds.empty());
  EXPECT_TRUE(std::holds_alternative<PhaseTesting>(hub->with_inner([](Inner& in) { return in.phase; })));
  EXPECT_GE(notices, 2);
  const auto req = fake->requests(Route::UpdateFeed).at(0);
  EXPECT_FALSE(req.has_header("accept"));
  EXPECT_FALSE(req.has_header("user-agent"));
}

TEST_F(DownloadTest, FailuresLeaveNothingAndKeepAModelAlreadyThere) {
  struct Case {
    const char* name;
    std::function<void()> serve;
    std::optional<std::uint64_t> free;
    Problem problem;
    std::string log;
  } cases[] = {
      {"not found", [] {}, std::nullopt, Problem::DownloadFailed,
       "the speech model could not be downloaded: network: HTTP 404"},
      {"one byte longer", [&] { fake->publish("tiny.bin", kModelBytes + "x"); }, std::nullopt, Problem::ModelMismatch,
       "the speech model could not be downloaded: the downloaded file is not the expected model"},
      {"one byte changed", [&] { fake->publish("tiny.bin", "ggmL"); }, std::nullopt, Problem::ModelMismatch,
       "the speech model could not be downloaded: the downloaded file is not the expected model"},
      {"one byte short of free space", [&] { fake->publish("tiny.bin", kModelBytes); },
       kModelBytes.size() + model::kSpareBytes - 1, Problem::NoSpace,
       "the speech model could not be downloaded: not enough free space for the model"},
      {"a redirect to http", [&] {
         fake->script(Route::UpdateFeed, Answer::respond(302, "").with_header(
                                             "Location", "http://127.0.0.1:" + std::to_string(fake->port()) + "/x"));
       }, std::nullopt, Problem::DownloadFailed, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake->clear_scripts();
    fake->publish("tiny.bin", "");
    std::filesystem::remove_all(folder);
    c.serve();
    free_bytes = c.free;
    start_for(c.name == std::string("not found") ? "missing.bin" : "tiny.bin");
    base::log::Capture logs;
    hub->download_model(*client);
    EXPECT_EQ(problem(), c.problem);
    if (!c.log.empty()) {
      EXPECT_TRUE(logs.has(c.log, "movrel_desktop_lib::transcribe"));
    }
    EXPECT_FALSE(std::filesystem::exists(model_file()));
    EXPECT_FALSE(std::filesystem::exists(folder / "models" / "tiny.bin.part"));
    EXPECT_TRUE(hub->with_inner([](Inner& in) { return in.download_given_up; }));
    EXPECT_EQ(saved().choice, Choice::Server);
    EXPECT_FALSE(hub->download_owed());
  }
}

TEST_F(DownloadTest, AFailedDownloadNeverRemovesTheModelAtTheName) {
  fake->publish("tiny.bin", "ggmL");
  start_for("tiny.bin");
  put_model();
  hub->download_model(*client);
  EXPECT_EQ(read_file(model_file()), kModelBytes);
}

TEST_F(DownloadTest, FreeSpaceExactlyAtTheThresholdPasses) {
  fake->publish("tiny.bin", kModelBytes);
  free_bytes = kModelBytes.size() + model::kSpareBytes;
  start_for("tiny.bin");
  hub->download_model(*client);
  EXPECT_EQ(problem(), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(model_file()));
}

TEST_F(DownloadTest, CancelWhileWaitingForTheHeadEndsQuietly) {
  fake->script(Route::UpdateFeed, Answer::hang());
  start_for("tiny.bin");
  std::thread task([&] { hub->download_model(*client); });
  ASSERT_TRUE(fake->wait_for(Route::UpdateFeed, 1, std::chrono::seconds(20)));
  base::log::Capture logs;
  hub->with_inner([](Inner& in) { in.download_cancel->store(true); });
  // Ends within a few polls: the phase is idle again long before any transfer limit.
  EXPECT_TRUE(eventually([&] {
    return hub->with_inner([](Inner& in) { return std::holds_alternative<PhaseIdle>(in.phase); });
  }));
  task.join();
  EXPECT_EQ(problem(), std::nullopt);
  EXPECT_FALSE(logs.has_part("could not be downloaded"));
  EXPECT_EQ(saved().choice, Choice::Server);
  EXPECT_FALSE(std::filesystem::exists(folder / "models" / "tiny.bin.part"));
}

TEST_F(DownloadTest, ADownloadDoesNotStartWhileATestRuns) {
  fake->publish("tiny.bin", kModelBytes);
  start_for("tiny.bin");
  hub->with_inner([](Inner& in) {
    in.phase = PhaseTesting{};
    in.problem = Problem::LoadFailed;
  });
  int notices = 0;
  hub->set_on_change([&] { ++notices; });
  hub->download_model(*client);
  EXPECT_EQ(notices, 0);
  EXPECT_EQ(problem(), Problem::LoadFailed);
  EXPECT_TRUE(fake->requests(Route::UpdateFeed).empty());
}

TEST_F(DownloadTest, AModelsFolderThatIsALinkIsRefused) {
  fake->publish("tiny.bin", kModelBytes);
  start_for("tiny.bin");
  std::filesystem::create_directories(dir.path() / "elsewhere");
  std::filesystem::create_directories(folder);
  std::filesystem::create_directory_symlink(dir.path() / "elsewhere", folder / "models");
  base::log::Capture logs;
  hub->download_model(*client);
  EXPECT_EQ(problem(), Problem::DownloadFailed);
  EXPECT_TRUE(logs.has("the speech model could not be downloaded: disk: " + (folder / "models").string() +
                       " is a link, not a folder of the app's own"));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "elsewhere"));
}

// One answer over TLS on loopback whose body comes a byte at a time, `gap` apart; after
// `sent` bytes (fewer than the body) it goes quiet until the test ends.
class DribblingServer {
 public:
  DribblingServer(const std::filesystem::path& cert, const std::filesystem::path& key, std::string body,
                  std::chrono::milliseconds gap, std::size_t sent)
      : tls_(boost::asio::ssl::context::tls_server), acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    tls_.use_certificate_chain_file(cert.string());
    tls_.use_private_key_file(key.string(), boost::asio::ssl::context::pem);
    thread_ = std::thread([this, body = std::move(body), gap, sent] {
      boost::system::error_code ec;
      boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream(io_, tls_);
      acceptor_.accept(stream.next_layer(), ec);
      if (!ec) stream.handshake(boost::asio::ssl::stream_base::server, ec);
      boost::asio::streambuf request;
      if (!ec) boost::asio::read_until(stream, request, "\r\n\r\n", ec);
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
      if (!ec) boost::asio::write(stream, boost::asio::buffer(head), ec);
      std::unique_lock lock(m_);
      for (std::size_t i = 0; i < sent && !ec; ++i) {
        if (cv_.wait_for(lock, gap, [&] { return done_; })) return;
        boost::asio::write(stream, boost::asio::buffer(body.data() + i, 1), ec);
      }
      cv_.wait(lock, [&] { return done_; });
    });
  }
  ~DribblingServer() {
    {
      std::lock_guard lock(m_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/m.bin"; }

 private:
  boost::asio::io_context io_;
  boost::asio::ssl::context tls_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

TEST_F(DownloadTest, TheReadLimitIsTheLongestWaitForTheNextBytesNotASpeed) {
  struct Case {
    const char* name;
    std::size_t sent;  // of the four bytes of the body
    std::string want;  // the bytes received, or the error
  } cases[] = {
      // Half a byte a second, never waiting as long as the limit.
      {"slow but steady", 4, "abcd"},
      {"quiet after two bytes", 2, "network: Timeout was reached"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DribblingServer server(dir.path() / "tls.pem", dir.path() / "tls.key", "abcd", std::chrono::seconds(2), c.sent);
    auto slow = model::download_client({.read = std::chrono::seconds(5), .ca_file = dir.path() / "tls.pem"});
    std::string got;
    const std::atomic<bool> cancel = false;
    auto r = slow->get(server.url(), cancel, [](long) -> model::HttpGet::Step { return {}; },
                       [&](std::string_view bytes) -> model::HttpGet::Step {
                         got += bytes;
                         return {};
                       });
    EXPECT_EQ(r ? got : r.error().message(), c.want);
  }
}

}  // namespace
}  // namespace movrel_desktop_lib::transcribe::testing
