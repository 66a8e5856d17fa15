/*
 * Supplies random bytes from OpenSSL and builds identifiers, base64 text and timestamps. The
 * identifier functions draw only through the RandomSource they are given, so a source with fixed
 * bytes gives fixed identifiers.
 */
#include "tools/baosim/seams.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace diskwarden::baosim {

void OpenSslRandom::Fill(uint8_t* out, size_t n) {
  while (n > 0) {
    // RAND_bytes takes an int length, so a large request is split into pieces of at most 1 MiB; 3
    // MiB takes three calls.
    int chunk = n > 1 << 20 ? 1 << 20 : static_cast<int>(n);
    if (RAND_bytes(out, chunk) != 1) {
      std::fputs("baosim: the random generator failed\n", stderr);
      std::abort();
    }
    out += chunk;
    n -= static_cast<size_t>(chunk);
  }
}

std::string RandomBytes(RandomSource& random, size_t length) {
  std::string out(length, '\0');
  random.Fill(reinterpret_cast<uint8_t*>(out.data()), length);
  return out;
}

std::string RandomUuid(RandomSource& random) {
  static const char kHex[] = "0123456789abcdef";
  std::string raw = RandomBytes(random, 16);
  std::string out;
  for (size_t i = 0; i < 16; ++i) {
    // Dashes go before bytes 4, 6, 8 and 10, which gives 8-4-4-4-12 digits. All 128 bits stay
    // random; no version or variant bits are set.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    auto b = static_cast<unsigned char>(raw[i]);
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

std::string RandomBase62(RandomSource& random, size_t length) {
  static const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string out;
  // A rejected byte adds nothing, so this may draw more than `length` bytes.
  while (out.size() < length) {
    uint8_t b = 0;
    random.Fill(&b, 1);
    if (b >= 248) continue;  // 248 = 4 * 62: keeps the choice uniform
    out += kAlphabet[b % 62];
  }
  return out;
}

std::string Base64(const std::string& bytes) {
  // EVP_EncodeBlock also writes a closing NUL that its result does not count, hence the extra
  // byte. Five input bytes need 8 characters, so the buffer has 9 and is cut back to 8.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string Rfc3339Nano(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto since = t.time_since_epoch();
  auto secs = duration_cast<seconds>(since);
  auto nanos = duration_cast<nanoseconds>(since - secs).count();
  // The cast to seconds rounds towards zero, so a time before 1970 leaves a negative rest. At
  // -0.25 s, secs 0 and nanos -250000000 become -1 and 750000000, which prints as 23:59:59.75.
  if (nanos < 0) {
    nanos += 1000000000;
    secs -= seconds(1);
  }
  std::time_t tt = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  // The fraction has a digit other than 0 here, which stops the trimming below before it reaches
  // the point: 120000000 gives ".12".
  if (nanos != 0) {
    char frac[32];
    std::snprintf(frac, sizeof(frac), ".%09lld", static_cast<long long>(nanos));
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  return out + "Z";
}

}  // namespace diskwarden::baosim
