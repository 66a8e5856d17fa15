#include "internal/utils/bao/ca.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>

#include "internal/config/file_reader.h"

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

std::optional<std::string> DecodeBase64(std::string_view body) {
  std::string compact;
  for (char c : body) {
    if (!IsSpace(c)) compact.push_back(c);
  }
  std::string out(compact.size() / 4 * 3 + 3, '\0');
  std::unique_ptr<EVP_ENCODE_CTX, decltype(&EVP_ENCODE_CTX_free)> ctx(EVP_ENCODE_CTX_new(),
                                                                      &EVP_ENCODE_CTX_free);
  if (!ctx) return std::nullopt;
  EVP_DecodeInit(ctx.get());
  int n = 0;
  int tail = 0;
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_DecodeUpdate(ctx.get(), dst, &n, reinterpret_cast<const unsigned char*>(compact.data()),
                       static_cast<int>(compact.size())) < 0) {
    return std::nullopt;
  }
  if (EVP_DecodeFinal(ctx.get(), dst + n, &tail) < 0) return std::nullopt;
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

// The next well-formed block at or after `pos`; `pos` moves past it. When a BEGIN line has no
// END line, or the text between them is not plain base64 (headers, another BEGIN line), the
// search goes on right after that BEGIN line so that later blocks are still found.
std::optional<PemBlock> NextBlock(std::string_view text, size_t& pos) {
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
    auto der = DecodeBase64(body);
    if (!der) continue;
    pos = end + end_line.size();
    return PemBlock{type, std::move(*der)};
  }
}

// PEM text of one DER certificate, or nothing when it is not exactly one X.509 certificate.
std::optional<std::string> ReencodeCertificate(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      d2i_X509(nullptr, &p, static_cast<long>(der.size())), &X509_free);
  if (!cert) return std::nullopt;
  if (p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) return std::nullopt;
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (!bio || PEM_write_bio_X509(bio.get(), cert.get()) != 1) return std::nullopt;
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

}  // namespace

PemCertificates ParsePemCertificates(std::string_view text) {
  PemCertificates result;
  size_t pos = 0;
  while (auto block = NextBlock(text, pos)) {
    if (block->type != "CERTIFICATE") continue;
    auto pem = ReencodeCertificate(block->der);
    if (!pem) {
      ERR_clear_error();  // leave no stale parse errors for the TLS layer
      continue;
    }
    result.pem += *pem;
    ++result.count;
  }
  return result;
}

Result<std::string> LoadVaultCaCert(const std::string& path) {
  auto data = config::ReadWholeFile(path);
  if (!data) return Error::Wrap("could not read vault ca cert file: ", data.error());
  PemCertificates certs = ParsePemCertificates(*data);
  if (certs.count == 0) return Error("failed to configure vault ca cert");
  return std::move(certs.pem);
}

}  // namespace diskwarden::bao
