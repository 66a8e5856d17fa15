// The floor of a get-key: the same four requests (login, key read, latest-key export,
// self-revocation) over one TLS connection, written straight on OpenSSL with no HTTP library.
// Trusts only the configuration's vault_ca_cert, like the tool with that setting.
//   raw_client CONFIG KEY_NAME      (CONFIG: a diskwarden configuration for baosim)
// Prints nothing; exits 1 with a short reason on stderr (never a secret) when a step fails.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

namespace {

// Returns the exit status 1, so main can report a reason and leave in a single statement.
int Fail(const char* why) {
  std::fprintf(stderr, "raw_client: %s\n", why);
  return 1;
}

// key = "value" lines only, as baosim writes them.
std::map<std::string, std::string> ReadConfig(const char* path) {
  std::map<std::string, std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    // The separator is four characters long, so the value starts at eq + 4 and the closing quote
    // is left out. For `a = "bc"`, the size is 8 and eq is 1, which gives substr(5, 2), "bc". An
    // empty line has no separator and is skipped before back() could be called on it.
    const size_t eq = line.find(" = \"");
    if (eq == std::string::npos || line.back() != '"') continue;
    out[line.substr(0, eq)] = line.substr(eq + 4, line.size() - eq - 5);
  }
  return out;
}

// One request and its answer on the open connection; the status, or -1.
int Exchange(SSL* ssl, const std::string& method, const std::string& path, const std::string& host,
             const std::string& token, const std::string* body, std::string& answer) {
  std::string req =
      method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\nX-Vault-Request: true\r\n";
  if (!token.empty()) req += "X-Vault-Token: " + token + "\r\n";
  // A null body sends no Content-Length, while an empty one sends "Content-Length: 0".
  if (body) req += "Content-Length: " + std::to_string(body->size()) + "\r\n";
  req += "\r\n";
  if (body) req += *body;
  if (SSL_write(ssl, req.data(), static_cast<int>(req.size())) <= 0) return -1;
  std::string in;
  char buf[16384];
  size_t head_end;
  // A read can return part of the body along with the headers, so everything stays in `in` and the
  // body loop counts from there.
  while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
    const int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) return -1;
    in.append(buf, static_cast<size_t>(n));
  }
  size_t length = 0;
  // The name with its line break, colon and space is 18 characters, hence cl + 18. A match past
  // head_end would be body text and is ignored. Without the header the length stays 0 and the
  // answer is empty.
  const size_t cl = in.find("\r\nContent-Length: ");
  if (cl != std::string::npos && cl < head_end) length = std::stoul(in.substr(cl + 18));
  // Reading stops by length and not at the end of the stream, because the connection must stay
  // open for the next request. With head_end 100 and length 50 it needs 154 bytes.
  while (in.size() < head_end + 4 + length) {
    const int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) return -1;
    in.append(buf, static_cast<size_t>(n));
  }
  answer = in.substr(head_end + 4, length);
  // "HTTP/1.1 " takes nine characters, so the three digits of the status start at offset 9.
  return std::stoi(in.substr(9, 3));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Fail("usage: raw_client CONFIG KEY_NAME");
  auto conf = ReadConfig(argv[1]);
  const std::string addr = conf["vault_addr"];  // https://127.0.0.1:PORT
  const size_t colon = addr.rfind(':');
  if (addr.rfind("https://127.0.0.1:", 0) != 0) return Fail("vault_addr is not https on 127.0.0.1");
  const std::string host = addr.substr(8);
  const int port = std::stoi(addr.substr(colon + 1));

  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx || SSL_CTX_load_verify_locations(ctx, conf["vault_ca_cert"].c_str(), nullptr) != 1) {
    return Fail("cannot load the CA file");
  }
  // Without this a client finishes the handshake even when the server's certificate does not
  // verify.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return Fail("connect");
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  // The chain check alone would accept a certificate issued for another address. This ties it to
  // the one connected to, and has to be set before SSL_connect.
  X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1");
  if (SSL_connect(ssl) != 1) return Fail("TLS handshake");

  const std::string name = argv[2];
  const std::string login = "{\"role_id\":\"" + conf["app_role_id"] + "\",\"secret_id\":\"" +
                            conf["app_role_secret_id"] + "\"}";
  std::string answer;
  if (Exchange(ssl, "PUT", "/v1/auth/approle/login", host, "", &login, answer) != 200) {
    return Fail("login");
  }
  const size_t at = answer.find("\"client_token\":\"");
  if (at == std::string::npos) return Fail("no token in the login answer");
  // The searched text is 16 characters long, and the token runs from there to the next quote. It
  // is copied out because the next Exchange overwrites `answer`.
  const std::string token = answer.substr(at + 16, answer.find('"', at + 16) - at - 16);
  if (Exchange(ssl, "GET", "/v1/transit/keys/" + name, host, token, nullptr, answer) != 200) {
    return Fail("key read (make the key first)");
  }
  if (Exchange(ssl, "GET", "/v1/transit/export/encryption-key/" + name + "/latest", host, token,
               nullptr, answer) != 200) {
    return Fail("key export");
  }
  // Passed by address, so the request carries a zero length instead of no length at all.
  const std::string empty;
  if (Exchange(ssl, "PUT", "/v1/auth/token/revoke-self", host, token, &empty, answer) >= 300) {
    return Fail("revocation");
  }
  // The closing message needs the socket still open. SSL_free does not close a descriptor given by
  // SSL_set_fd, so close follows separately.
  SSL_shutdown(ssl);
  SSL_free(ssl);
  close(fd);
  SSL_CTX_free(ctx);
  return 0;
}
