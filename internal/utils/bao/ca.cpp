#include "internal/utils/bao/ca.h"

#include <memory>
#include <optional>

#include "internal/utils/bao/crypto_api.h"
#include "internal/utils/file.h"

namespace diskwarden::bao {
namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kDashes = "-----";

struct PemBlock {
  std::string_view type;
  std::string der;
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Finds "-----BEGIN " at the start of a line at or after `from`.
size_t FindBeginLine(std::string_view text, size_t from) {
  for (size_t pos = text.find(kBegin, from); pos != std::string_view::npos;
       pos = text.find(kBegin, pos + 1)) {
    if (pos == 0 || text[pos - 1] == '\n') return pos;
  }
  return std::string_view::npos;
}

std::optional<std::string> DecodeBase64(const CryptoApi& c, std::string_view body) {
  std::string compact;
  for (char c : body) {
    if (!IsSpace(c)) compact.push_back(c);
  }
  std::string out(compact.size() / 4 * 3 + 3, '\0');
  std::unique_ptr<EVP_ENCODE_CTX, decltype(c.EVP_ENCODE_CTX_free)> ctx(c.EVP_ENCODE_CTX_new(),
                                                                       c.EVP_ENCODE_CTX_free);
  if (!ctx) return std::nullopt;
  c.EVP_DecodeInit(ctx.get());
  int n = 0;
  int tail = 0;
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  if (c.EVP_DecodeUpdate(ctx.get(), dst, &n, reinterpret_cast<const unsigned char*>(compact.data()),
                         static_cast<int>(compact.size())) < 0) {
    return std::nullopt;
  }
  if (c.EVP_DecodeFinal(ctx.get(), dst + n, &tail) < 0) return std::nullopt;
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

// The next well-formed block at or after `pos`; `pos` moves past it. When a BEGIN line has no
// END line, or the text between them is not plain base64 (headers, another BEGIN line), the
// search goes on right after that BEGIN line so that later blocks are still found.
std::optional<PemBlock> NextBlock(const CryptoApi& c, std::string_view text, size_t& pos) {
  for (;;) {
    size_t begin = FindBeginLine(text, pos);
    if (begin == std::string_view::npos) {
      pos = text.size();
      return std::nullopt;
    }
    size_t eol = text.find('\n', begin);
    pos = begin + kBegin.size();
    if (eol == std::string_view::npos) continue;
    std::string_view line = text.substr(begin, eol - begin);
    while (!line.empty() && IsSpace(line.back())) line.remove_suffix(1);
    if (line.size() < kBegin.size() + kDashes.size() || !line.ends_with(kDashes)) continue;
    std::string_view type =
        line.substr(kBegin.size(), line.size() - kBegin.size() - kDashes.size());
    std::string end_line = "\n-----END " + std::string(type) + "-----";
    size_t end = text.find(end_line, eol);
    if (end == std::string_view::npos) continue;
    std::string_view body = end > eol ? text.substr(eol + 1, end - eol - 1) : std::string_view();
    if (body.find(':') != std::string_view::npos) continue;  // headers
    auto der = DecodeBase64(c, body);
    if (!der) continue;
    pos = end + end_line.size();
    return PemBlock{type, std::move(*der)};
  }
}

// PEM text of one DER certificate, or nothing when it is not exactly one X.509 certificate.
std::optional<std::string> ReencodeCertificate(const CryptoApi& c, const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<X509, decltype(c.X509_free)> cert(
      c.d2i_X509(nullptr, &p, static_cast<long>(der.size())), c.X509_free);
  if (!cert) return std::nullopt;
  if (p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) return std::nullopt;
  std::unique_ptr<BIO, decltype(c.BIO_free)> bio(c.BIO_new(c.BIO_s_mem()), c.BIO_free);
  if (!bio || c.PEM_write_bio_X509(bio.get(), cert.get()) != 1) return std::nullopt;
  char* data = nullptr;
  // BIO_get_mem_data, a macro over BIO_ctrl.
  long len = c.BIO_ctrl(bio.get(), BIO_CTRL_INFO, 0, &data);
  return std::string(data, static_cast<size_t>(len));
}

}  // namespace

Result<PemCertificates> ParsePemCertificates(std::string_view text) {
  Result<const CryptoApi*> api = LoadCrypto();
  if (!api) return api.error();
  const CryptoApi& c = **api;
  PemCertificates result;
  size_t pos = 0;
  while (auto block = NextBlock(c, text, pos)) {
    if (block->type != "CERTIFICATE") continue;
    auto pem = ReencodeCertificate(c, block->der);
    if (!pem) {
      c.ERR_clear_error();  // leave no stale parse errors for the TLS layer
      continue;
    }
    result.pem += *pem;
    ++result.count;
  }
  return result;
}

Result<std::string> LoadVaultCaCert(const std::string& path) {
  auto data = ReadWholeFile(path);
  if (!data) return Error::Wrap("could not read vault ca cert file: ", data.error());
  Result<PemCertificates> certs = ParsePemCertificates(*data);
  if (!certs) return certs.error();
  if (certs->count == 0) return Error("failed to configure vault ca cert");
  return std::move(certs->pem);
}

}  // namespace diskwarden::bao
