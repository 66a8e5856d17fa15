/*
 * Launches the baosim server, waits until it is ready, and then drives and inspects it over HTTP.
 * Start writes the role and admin token files, passes their paths on the command line and polls
 * for the port file before it builds the HTTP client. The methods that query or steer the server
 * go through AdminCall, which records a test failure and returns an empty value when a call goes
 * wrong. ReadKeyData instead uses the server's ordinary API with a login of its own.
 */
#include "tests/support/baosim_process.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "internal/utils/json_reader.h"

#ifndef DW_BAOSIM_PATH
#error "DW_BAOSIM_PATH must name the baosim program"
#endif

namespace diskwarden::test {
namespace {

// Start writes this token to the file the server reads, and AdminHeaders sends the same one, so
// the two sides agree.
constexpr char kAdminToken[] = "admin-e2e-91c4";

httplib::Headers AdminHeaders() { return {{"X-Baosim-Admin", kAdminToken}}; }

JsonValue Parse(const std::string& what, const std::string& body) {
  Result<JsonValue> value = ReadFirstJsonValue(body);
  if (!value) {
    ADD_FAILURE() << what << ": " << value.error().message();
    // ADD_FAILURE does not leave the function, so callers carry on with an empty value while the
    // test is already marked as failed.
    return {};
  }
  return *value;
}

}  // namespace

// GoogleTest accepts no blanks in a parameter suffix, hence "UnixSocket" here and "Unix socket" in
// PrintTo.
std::string TransportName(const ::testing::TestParamInfo<Transport>& info) {
  return info.param == Transport::kTls ? "Tls" : "UnixSocket";
}

// GoogleTest finds this overload through the namespace of Transport; without it a failing test
// would not show the value by name.
void PrintTo(Transport transport, std::ostream* os) {
  *os << (transport == Transport::kTls ? "TLS" : "Unix socket");
}

std::unique_ptr<Baosim> Baosim::Start(const test::TempDir& dir, Transport transport,
                                      const test::TestCertificates& certs,
                                      const std::vector<std::string>& extra_args,
                                      bool verify_admin) {
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<Baosim> sim(new Baosim());
  sim->dir_ = &dir;
  sim->transport_ = transport;
  sim->ca_pem_ = certs.ca_pem;
  sim->config_path_ = dir.File("baosim.toml");
  {
    // The enclosing block closes both streams, and so flushes them, before the child process
    // starts and reads the files.
    std::ofstream roles(dir.File("roles"));
    roles << kRoleId << " " << kSecretId << "\n";
    std::ofstream admin(dir.File("admin"));
    admin << kAdminToken << "\n";
  }
  std::vector<std::string> argv = {DW_BAOSIM_PATH,    "--port-file",     dir.File("port"),
                                   "--roles-file",    dir.File("roles"), "--admin-token-file",
                                   dir.File("admin"), "--write-config",  sim->config_path_};
  if (transport == Transport::kTls) {
    // Port 0 lets the system pick a free port, so servers running at the same time do not collide;
    // the port file then tells which one it was.
    argv.insert(argv.end(), {"--port", "0", "--tls-cert", certs.server_pem, "--tls-key",
                             certs.server_key, "--ca-cert", certs.ca_pem});
  } else {
    argv.insert(argv.end(), {"--unix", dir.File("bao.sock")});
  }
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  sim->process_ = test::ChildProcess::Start(argv, dir.File("baosim.log"));
  if (!sim->process_) {
    ADD_FAILURE() << "baosim could not be started";
    return nullptr;
  }
  // The port file is written once the server listens ("0" for a socket).
  std::string port;
  // 500 tries of 20 ms give the ten seconds. An empty read means the server is not ready yet.
  for (int i = 0; i < 500 && port.empty(); ++i) {
    port = ReadWholeFile(dir.File("port"));
    if (port.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (port.empty()) {
    ADD_FAILURE() << "baosim did not come up: " << ReadWholeFile(dir.File("baosim.log"));
    return nullptr;
  }
  if (transport == Transport::kTls) {
    port.pop_back();  // the final newline
    sim->address_ = "https://127.0.0.1:" + port;
    sim->url_ = sim->address_;
    sim->http_ = std::make_unique<httplib::Client>(sim->address_);
    sim->http_->set_ca_cert_path(certs.ca_pem.c_str());
    sim->http_->enable_server_certificate_verification(verify_admin);
  } else {
    sim->address_ = "unix://" + dir.File("bao.sock");
    sim->url_ = "http://localhost";
    sim->http_ = std::make_unique<httplib::Client>(dir.File("bao.sock"));
    // With AF_UNIX httplib takes the host given to the constructor as the path of the socket.
    sim->http_->set_address_family(AF_UNIX);
  }
  return sim;
}

// The destructor is defined here because httplib::Client is just declared in the header, and
// unique_ptr needs the complete type to delete it.
Baosim::~Baosim() = default;

std::string WriteToolConfig(const std::string& path, const std::string& address,
                            const std::string& ca, const std::string& secret_id) {
  std::ofstream out(path);
  out << "vault_addr = \"" << address << "\"\n";
  if (!ca.empty()) out << "vault_ca_cert = \"" << ca << "\"\n";
  out << "app_role_id = \"" << kRoleId << "\"\napp_role_secret_id = \"" << secret_id << "\"\n";
  return path;
}

// Over a Unix socket the CA is passed as empty, which makes WriteToolConfig leave out the
// vault_ca_cert line.
std::string Baosim::WriteConfig(const std::string& file, const std::string& secret_id) const {
  return WriteToolConfig(dir_->File(file), address_, transport_ == Transport::kTls ? ca_pem_ : "",
                         secret_id);
}

// Any method other than GET, DELETE and PUT is sent as a POST, and GET and DELETE ignore the body.
JsonValue Baosim::AdminCall(const std::string& method, const std::string& path,
                            const std::string& body, int want_status) {
  httplib::Result res = method == "GET"      ? http_->Get(path, AdminHeaders())
                        : method == "DELETE" ? http_->Delete(path, AdminHeaders())
                        : method == "PUT"
                            ? http_->Put(path, AdminHeaders(), body, "application/json")
                            : http_->Post(path, AdminHeaders(), body, "application/json");
  // The result is false when no HTTP answer came at all. In that case there is no status to read,
  // and the message takes the transport error instead.
  if (!res || res->status != want_status) {
    ADD_FAILURE() << "baosim admin " << method << " " << path << " failed: "
                  << (res ? std::to_string(res->status) + " " + res->body
                          : httplib::to_string(res.error()));
    // After a failure the callers see an empty value, so LiveTokens would return 0; the recorded
    // failure still keeps the test from passing.
    return {};
  }
  // The calls that expect 204 get no body, and there is nothing to parse.
  if (res->body.empty()) return {};
  return Parse("baosim admin " + path, res->body);
}

std::vector<std::string> Baosim::Requests() {
  std::vector<std::string> seen;
  JsonValue log = AdminCall("GET", "/_baosim/requests", "", 200);
  // A missing "requests" member reads as an empty array, so the result is then an empty list.
  for (JsonValue& entry : log.object["requests"].array) {
    seen.push_back(entry.object["method"].text + " " + entry.object["path"].text);
  }
  return seen;
}

void Baosim::ClearRequests() { AdminCall("DELETE", "/_baosim/requests", "", 204); }

size_t Baosim::LiveTokens() {
  return AdminCall("GET", "/_baosim/tokens", "", 200).object["tokens"].array.size();
}

void Baosim::RevokeAllTokens() { AdminCall("DELETE", "/_baosim/tokens", "", 204); }

void Baosim::AddFault(const std::string& rule) { AdminCall("POST", "/_baosim/faults", rule, 200); }

void Baosim::SetState(const std::string& body) { AdminCall("PUT", "/_baosim/state", body, 200); }

void Baosim::AddKey(const std::string& name, bool exportable) {
  AdminCall("POST", "/_baosim/keys",
            "{\"name\":\"" + name + "\",\"exportable\":" + (exportable ? "true" : "false") + "}",
            200);
}

// Tokens already revoked can be found just in the request log, so call this before the log is
// cleared, which each run of the tool does. A token used for several requests is listed several
// times, and once more if it is still live.
Baosim::Secrets Baosim::KnownSecrets() {
  Secrets s;
  JsonValue log = AdminCall("GET", "/_baosim/requests", "", 200);
  for (JsonValue& entry : log.object["requests"].array) {
    for (JsonValue& token : entry.object["headers"].object["x-vault-token"].array) {
      s.tokens.push_back(token.text);
    }
  }
  JsonValue live = AdminCall("GET", "/_baosim/tokens", "", 200);
  for (JsonValue& token : live.object["tokens"].array)
    s.tokens.push_back(token.object["token"].text);
  JsonValue keys = AdminCall("GET", "/_baosim/keys", "", 200);
  for (JsonValue& key : keys.object["keys"].array) {
    for (auto& [version, text] : key.object["versions"].object) s.keys.push_back(text.text);
  }
  return s;
}

void Baosim::ClearFaults() { AdminCall("DELETE", "/_baosim/faults", "", 204); }

std::string Baosim::KeyVersion(const std::string& name, const std::string& version) {
  JsonValue keys = AdminCall("GET", "/_baosim/keys", "", 200);
  for (JsonValue& key : keys.object["keys"].array) {
    // Looking up an unknown version adds an empty entry to this local copy and returns its empty
    // text; the server's data stays as it was.
    if (key.object["name"].text == name) return key.object["versions"].object[version].text;
  }
  return "";
}

size_t Baosim::KeyCount() {
  return AdminCall("GET", "/_baosim/keys", "", 200).object["keys"].array.size();
}

JsonValue Baosim::ReadKeyData(const std::string& name) {
  const std::string login_body =
      std::string("{\"role_id\":\"") + kRoleId + "\",\"secret_id\":\"" + kSecretId + "\"}";
  httplib::Result login = http_->Put("/v1/auth/approle/login", login_body, "application/json");
  if (!login || login->status != 200) {
    ADD_FAILURE() << "login to baosim failed";
    return {};
  }
  JsonValue auth = Parse("login answer", login->body).object["auth"];
  const httplib::Headers token = {{"X-Vault-Token", auth.object["client_token"].text}};
  httplib::Result read = http_->Get("/v1/transit/keys/" + name, token);
  // The revocation is sent before the read is checked, so a failed read does not leave this token
  // live and upset a later LiveTokens count.
  httplib::Result revoke = http_->Put("/v1/auth/token/revoke-self", token, "", "");
  // A failed revocation marks the test as failed but does not stop the function, which still
  // returns the data it read.
  if (!revoke || revoke->status != 204) ADD_FAILURE() << "revoking the reader's token failed";
  if (!read || read->status != 200) {
    ADD_FAILURE() << "reading key " << name << " failed";
    return {};
  }
  return Parse("key read answer", read->body).object["data"];
}

}  // namespace diskwarden::test
