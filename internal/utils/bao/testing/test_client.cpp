#include "internal/utils/bao/testing/test_client.h"

#include <gtest/gtest.h>

#include "internal/utils/bao/http_client.h"
#include "internal/utils/bao/settings.h"

namespace diskwarden::bao::testing {

Seams FakeSeams(std::shared_ptr<FakeTime> time, std::shared_ptr<const Env> env) {
  Seams s;
  s.env = std::move(env);
  s.now = [time] { return time->now; };
  s.wall_now = [time] { return time->wall; };
  s.sleep = [time](std::chrono::nanoseconds d) {
    time->sleeps.push_back(d);
    time->now += d;
    time->wall += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  };
  s.random_fraction = [time] {
    if (time->fractions.empty()) return 0.5;
    const double f = time->fractions.front();
    time->fractions.pop_front();
    return f;
  };
  return s;
}

TestClient MakeTestClient(const std::string& address, TransportConfig transport, Seams seams,
                          std::chrono::nanoseconds timeout) {
  TestClient t;
  t.http = std::make_shared<HttpClient>(std::move(transport));
  auto settings = std::make_shared<ClientSettings>();
  settings->address = address;
  settings->http_client = t.http;
  settings->timeout = timeout;
  auto client = Client::Create(settings, std::move(seams));
  if (!client) {
    ADD_FAILURE() << "client creation: " << client.error().message();
    return t;
  }
  t.client = std::move(*client);
  return t;
}

void ExchangeFixture::SetUp() {
  server_ = LoopbackServer::Start();
  ASSERT_TRUE(server_);
}

Client& ExchangeFixture::client() {
  if (!made_.client) made_ = MakeTestClient(server_->url(), {}, FakeSeams(time_, env_));
  return *made_.client;
}

}  // namespace diskwarden::bao::testing
