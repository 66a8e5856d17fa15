/*
 * Tries to load the TLS material named by the environment and keeps nothing of it. The key pair is
 * parsed with libcrypto through the run-time table, the CA file and CA text must yield at least
 * one certificate, and the CA directory is walked recursively with each file read but not parsed.
 * Every check stops at its first error.
 */
#include "internal/utils/bao/env_tls_check.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "internal/utils/bao/ca.h"
#include "internal/utils/bao/crypto_api.h"
#include "internal/utils/file.h"
#include "internal/utils/system_error.h"

namespace diskwarden::bao {
namespace {

using BioPtr = std::unique_ptr<BIO, decltype(CryptoApi::BIO_free)>;

// The BIO reads straight from the string's memory without copying it, so the string must outlive
// the BIO and stay unchanged.
BioPtr MemoryBio(const CryptoApi& c, const std::string& data) {
  return BioPtr(c.BIO_new_mem_buf(data.data(), static_cast<int>(data.size())), c.BIO_free);
}

// Never ask for a passphrase on the terminal: an encrypted key simply does not load.
int NoPassphrase(char*, int, int, void*) { return -1; }

// Below the top, st comes from lstat, so a symbolic link counts as a file here even when it points
// to a directory. That keeps the walk from running in circles.
Status CheckTree(const std::string& path, const struct stat& st) {
  if (!S_ISDIR(st.st_mode)) {
    auto data = ReadWholeFile(path);
    if (!data) return Error::Wrap("Error loading file from CAPath: ", data.error());
    return {};  // a file without certificates is skipped
  }
  struct CloseDir {
    void operator()(DIR* d) const { closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> dir(opendir(path.c_str()));
  if (!dir) return SystemError("open", path, errno);
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure; only errno, cleared beforehand, tells the
  // two apart.
  errno = 0;
  while (dirent* e = readdir(dir.get())) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  if (errno != 0) return SystemError("readdirent", path, errno);
  // Closed before going deeper, so that a deep tree does not hold one open descriptor per level.
  dir.reset();
  // readdir gives no fixed order; sorting makes the first error reported the same on each run.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    // Avoids a doubled slash: "/certs/" and "a.pem" give "/certs/a.pem", as "/certs" does.
    std::string child = path.ends_with('/') ? path + name : path + "/" + name;
    struct stat child_st {};
    if (lstat(child.c_str(), &child_st) != 0) {
      return SystemError("lstat", child, errno);
    }
    if (Status s = CheckTree(child, child_st); !s) return s;
  }
  return {};
}

}  // namespace

// Both files are read before libcrypto is loaded, so a read error is reported ahead of a load
// error.
Status CheckClientKeyPair(const std::string& cert_path, const std::string& key_path) {
  auto cert_pem = ReadWholeFile(cert_path);
  if (!cert_pem) return cert_pem.error();
  auto key_pem = ReadWholeFile(key_path);
  if (!key_pem) return key_pem.error();
  Result<const CryptoApi*> api = LoadCrypto();
  if (!api) return api.error();
  const CryptoApi& c = **api;

  BioPtr cert_bio = MemoryBio(c, *cert_pem);
  std::unique_ptr<X509, decltype(c.X509_free)> cert(
      cert_bio ? c.PEM_read_bio_X509(cert_bio.get(), nullptr, NoPassphrase, nullptr) : nullptr,
      c.X509_free);
  BioPtr key_bio = MemoryBio(c, *key_pem);
  std::unique_ptr<EVP_PKEY, decltype(c.EVP_PKEY_free)> key(
      key_bio ? c.PEM_read_bio_PrivateKey(key_bio.get(), nullptr, NoPassphrase, nullptr) : nullptr,
      c.EVP_PKEY_free);
  // The match is tested only when both parts were parsed, and its result is kept so that the error
  // queue can be cleared before any return below.
  bool matches = cert && key && c.X509_check_private_key(cert.get(), key.get()) == 1;
  c.ERR_clear_error();  // leave no stale errors for the TLS layer
  if (!cert) return Error("no certificate found in " + cert_path);
  // An encrypted key ends here too, since the passphrase callback refuses and the parse gives
  // null.
  if (!key) return Error("no private key found in " + key_path);
  if (!matches) {
    return Error("private key in " + key_path + " does not match certificate in " + cert_path);
  }
  return {};
}

Status CheckCaFile(const std::string& path) {
  auto data = ReadWholeFile(path);
  if (!data) return Error::Wrap("Error loading CA File: ", data.error());
  Result<PemCertificates> certs = ParsePemCertificates(*data);
  if (!certs) return certs.error();
  if (certs->count == 0) return Error("Error loading CA File: Couldn't parse PEM in: " + path);
  return {};
}

Status CheckCaBytes(const std::string& pem) {
  Result<PemCertificates> certs = ParsePemCertificates(pem);
  if (!certs) return certs.error();
  if (certs->count == 0) return Error("Error appending CA: Couldn't parse PEM");
  return {};
}

Status CheckCaPath(const std::string& path) {
  struct stat st {};
  // The top may be a link to the directory; below it links are not followed.
  if (stat(path.c_str(), &st) != 0 && lstat(path.c_str(), &st) != 0) {
    return SystemError("lstat", path, errno);
  }
  // For a dangling link at the top, stat fails but lstat succeeds; st then describes the link
  // itself, and the walk treats it as a file to read.
  return CheckTree(path, st);
}

}  // namespace diskwarden::bao
