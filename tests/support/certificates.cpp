/*
 * Builds short-lived TLS files by running the openssl command, one process per step, with each
 * output placed in the caller's directory. TestCertificates::Make chains the helpers: two
 * self-signed CAs, a server key with its request, then a signature by the first CA. The steps hand
 * data on only through file names built from a short name, so a request and its CA must be on disk
 * before SignRequest runs.
 */
#include "tests/support/certificates.h"

#include "tests/support/process.h"

namespace diskwarden::test {

bool Openssl(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, dir.File("openssl.log")) == 0;
}

bool MakeCa(const TempDir& dir, const std::string& name) {
  return Openssl(dir, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                       "-nodes", "-days", "2", "-subj", "/CN=diskwarden test " + name, "-keyout",
                       dir.File(name + ".key"), "-out", dir.File(name + ".pem")});
}

bool MakeRequest(const TempDir& dir, const std::string& name, const std::string& common_name) {
  return Openssl(dir, {"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                       "-nodes", "-subj", "/CN=" + common_name, "-keyout", dir.File(name + ".key"),
                       "-out", dir.File(name + ".csr")});
}

bool SignRequest(const TempDir& dir, const std::string& name, const std::string& ca,
                 const std::string& extensions) {
  // x509 -req does not copy extensions from the request by default, so they have to arrive in a
  // file of their own.
  const std::string ext = dir.Write(name + ".ext", extensions);
  return Openssl(dir, {"x509", "-req", "-in", dir.File(name + ".csr"), "-CA", dir.File(ca + ".pem"),
                       "-CAkey", dir.File(ca + ".key"), "-CAcreateserial", "-days", "2", "-extfile",
                       ext, "-out", dir.File(name + ".pem")});
}

TestCertificates TestCertificates::Make(const TempDir& dir, const std::string& extra_host) {
  // An extra_host of "proxy.test" ends the first line with ",DNS:proxy.test"; an empty one adds
  // nothing.
  const std::string extensions =
      "subjectAltName=DNS:localhost,IP:127.0.0.1" +
      (extra_host.empty() ? "" : ",DNS:" + extra_host) +
      "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n";
  TestCertificates c;
  const bool ok = MakeCa(dir, "ca") && MakeCa(dir, "other-ca") &&
                  MakeRequest(dir, "server", "localhost") &&
                  SignRequest(dir, "server", "ca", extensions);
  // The first failed step stops the chain, and the still empty ca_pem makes ok() false.
  if (!ok) return c;
  c.ca_pem = dir.File("ca.pem");
  c.server_pem = dir.File("server.pem");
  c.server_key = dir.File("server.key");
  c.other_ca_pem = dir.File("other-ca.pem");
  return c;
}

}  // namespace diskwarden::test
