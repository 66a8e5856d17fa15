// The four key operations against a scripted loopback server, case by case: the requests of
// every run, each carrying the login's token, the revocation as the last one, and every failure
// with its whole text.
#include <string>
#include <vector>

#include "internal/operations_test_fixture.h"

namespace diskwarden::ops_test {
namespace {

// The existence check of all four operations and the second read of get-key-info send this same
// request, so only its place in a case's list tells which read is meant.
const Req kRead{"GET", "/v1/transit/keys/vol1", ""};
// The key is made exportable here because the later export depends on it: the server answers 400
// for a key that is not, as in "get-key, export fails".
const Req kCreate{"PUT", "/v1/transit/keys/vol1", R"({"exportable":true,"type":"aes256-gcm96"})"};
// The body is an empty JSON object, not an empty text as in the read and the deletion.
const Req kRotate{"PUT", "/v1/transit/keys/vol1/rotate", "{}"};
// Has to come before kDelete: a key starts with deletion_allowed false, and the server refuses to
// delete it until this is set.
const Req kConfig{"PUT", "/v1/transit/keys/vol1/config", R"({"deletion_allowed":true})"};
// Shares its target with kRead and kCreate, so the method is what tells the three apart.
const Req kDelete{"DELETE", "/v1/transit/keys/vol1", ""};

}  // namespace

std::vector<Case> OperationCases() {
  // Stands before the error of a failed first read or a failed export. The second read of
  // get-key-info passes its API error on without it.
  const std::string get_failed = "could not get key. Err: ";
  // Some replies are chosen to tell similar paths apart. The two info reads return "first" and
  // "second", so the result shows which one was used. Its numbers must come back as written:
  // 123456789012345678901234 does not fit 64 bits, and 1e3 and 2.50 would change if converted and
  // printed again. Missing() is an answer without a record rather than an API error, so it means
  // an absent key to a read but "unexpected key data format" to an export.
  return {
      {"get-key, key present",
       Op::kGet,
       {LoginOk(), KeyRecord(), ExportedKey(), Revoked()},
       {kLogin, kRead, kExport, kRevoke},
       "",
       kKeyText},
      {"get-key, key absent",
       Op::kGet,
       {LoginOk(), Missing(), KeyRecord(), ExportedKey(), Revoked()},
       {kLogin, kRead, kCreate, kExport, kRevoke},
       "",
       kKeyText},
      {"get-key, read fails",
       Op::kGet,
       {LoginOk(), Refused(403, kDenied), Revoked()},
       {kLogin, kRead, kRevoke},
       get_failed + ApiError(kRead, 403, kDenied),
       ""},
      {"get-key, creation fails",
       Op::kGet,
       {LoginOk(), Missing(), Refused(400, "unknown key type x"), Revoked()},
       {kLogin, kRead, kCreate, kRevoke},
       "could not create key. Err: " + ApiError(kCreate, 400, "unknown key type x"),
       ""},
      {"get-key, export fails",
       Op::kGet,
       {LoginOk(), KeyRecord(), Refused(400, "private key material is not exportable"), Revoked()},
       {kLogin, kRead, kExport, kRevoke},
       get_failed + ApiError(kExport, 400, "private key material is not exportable"),
       ""},
      {"get-key, created key then export fails",
       Op::kGet,
       {LoginOk(), Missing(), KeyRecord(), Missing(), Revoked()},
       {kLogin, kRead, kCreate, kExport, kRevoke},
       "unexpected key data format",
       ""},

      {"get-key-info, description from the second read",
       Op::kInfo,
       {LoginOk(), Record(R"({"name":"first"})"),
        Record(R"({"big":123456789012345678901234,"e":1e3,"keys":{"1":1735689600},"n":2.50,)"
               R"("name":"second"})"),
        Revoked()},
       {kLogin, kRead, kRead, kRevoke},
       "",
       R"({"big":123456789012345678901234,"e":1e3,"keys":{"1":1735689600},"n":2.50,)"
       R"("name":"second"})"},
      {"get-key-info, empty data is an existing key",
       Op::kInfo,
       {LoginOk(), Record("{}"), Record("{}"), Revoked()},
       {kLogin, kRead, kRead, kRevoke},
       "",
       "{}"},
      {"get-key-info, record without data",
       Op::kInfo,
       {LoginOk(), Record("null"), Record("null"), Revoked()},
       {kLogin, kRead, kRead, kRevoke},
       "",
       "<no data>"},
      {"get-key-info, key absent",
       Op::kInfo,
       {LoginOk(), Missing(), Revoked()},
       {kLogin, kRead, kRevoke},
       "key vol1 does not exist\n",
       ""},
      {"get-key-info, first read fails",
       Op::kInfo,
       {LoginOk(), Refused(403, kDenied), Revoked()},
       {kLogin, kRead, kRevoke},
       get_failed + ApiError(kRead, 403, kDenied),
       ""},
      {"get-key-info, second read fails",
       Op::kInfo,
       {LoginOk(), KeyRecord(), Refused(403, kDenied), Revoked()},
       {kLogin, kRead, kRead, kRevoke},
       ApiError(kRead, 403, kDenied),
       ""},
      {"get-key-info, key vanishes between the reads",
       Op::kInfo,
       {LoginOk(), KeyRecord(), Missing(), Revoked()},
       {kLogin, kRead, kRead, kRevoke},
       "key vol1 does not exist\n",
       ""},

      {"rotate-key",
       Op::kRotate,
       {LoginOk(), KeyRecord(), KeyRecord(), ExportedKey(), Revoked()},
       {kLogin, kRead, kRotate, kExport, kRevoke},
       "",
       kKeyText},
      {"rotate-key, key absent",
       Op::kRotate,
       {LoginOk(), Missing(), Revoked()},
       {kLogin, kRead, kRevoke},
       "key does not exist",
       ""},
      {"rotate-key, read fails",
       Op::kRotate,
       {LoginOk(), Refused(403, kDenied), Revoked()},
       {kLogin, kRead, kRevoke},
       get_failed + ApiError(kRead, 403, kDenied),
       ""},
      {"rotate-key, rotation fails",
       Op::kRotate,
       {LoginOk(), KeyRecord(), Refused(400, "key not found"), Revoked()},
       {kLogin, kRead, kRotate, kRevoke},
       "could not rotate key. Err: " + ApiError(kRotate, 400, "key not found"),
       ""},
      {"rotate-key, export fails after the rotation",
       Op::kRotate,
       {LoginOk(), KeyRecord(), KeyRecord(), Refused(403, kDenied), Revoked()},
       {kLogin, kRead, kRotate, kExport, kRevoke},
       get_failed + ApiError(kExport, 403, kDenied),
       ""},

      {"delete-key",
       Op::kDelete,
       {LoginOk(), KeyRecord(), KeyRecord(), Answer(204), Revoked()},
       {kLogin, kRead, kConfig, kDelete, kRevoke},
       "",
       ""},
      {"delete-key, key absent",
       Op::kDelete,
       {LoginOk(), Missing(), Revoked()},
       {kLogin, kRead, kRevoke},
       "key does not exist",
       ""},
      {"delete-key, read fails",
       Op::kDelete,
       {LoginOk(), Refused(403, kDenied), Revoked()},
       {kLogin, kRead, kRevoke},
       get_failed + ApiError(kRead, 403, kDenied),
       ""},
      {"delete-key, configuration fails",
       Op::kDelete,
       {LoginOk(), KeyRecord(), Refused(400, "no existing key named vol1 could be found"),
        Revoked()},
       {kLogin, kRead, kConfig, kRevoke},
       "could not delete key. Err: " +
           ApiError(kConfig, 400, "no existing key named vol1 could be found"),
       ""},
      {"delete-key, deletion fails",
       Op::kDelete,
       {LoginOk(), KeyRecord(), KeyRecord(),
        Refused(400, "error deleting policy vol1: deletion is not allowed for this key"),
        Revoked()},
       {kLogin, kRead, kConfig, kDelete, kRevoke},
       "could not delete key. Err: " +
           ApiError(kDelete, 400,
                    "error deleting policy vol1: deletion is not allowed for this key"),
       ""},
  };
}

// Tries the shapes an export answer can take. Usable is just an object "keys" with exactly one
// member whose value is non-empty text.
std::vector<Case> ExportCases() {
  const std::string bad = "unexpected key data format";
  // The key text as a JSON string, quotes included, for splicing into the rows; "array" becomes a
  // list holding that one string. Nothing is escaped here, so kKeyText must not need it.
  const std::string key = std::string("\"") + kKeyText + "\"";
  // Wrong shapes share one error, while an empty text has its own. In the last row JSON decoding
  // turns \n and \t into a newline and a tab, and the result keeps them and the leading space, so
  // trimming would fail it. Its member is called "7" to show that get-key does not depend on the
  // version's name.
  const struct {
    const char* label;
    Reply answer;
    std::string error;
    std::string result;
  } rows[] = {
      {"two members", Exported(R"({"1":)" + key + R"(,"2":)" + key + "}"), bad, ""},
      {"no member", Exported("{}"), bad, ""},
      {"array", Exported("[" + key + "]"), bad, ""},
      {"string", Exported(key), bad, ""},
      {"null", Exported("null"), bad, ""},
      {"keys missing", Record(R"({"name":"vol1"})"), bad, ""},
      {"data null", Record("null"), bad, ""},
      {"no record: 404 without data", Missing(), bad, ""},
      {"no record: 204", Answer(204), bad, ""},
      {"member is a number", Exported(R"({"1":1})"), bad, ""},
      {"member is true", Exported(R"({"1":true})"), bad, ""},
      {"member is null", Exported(R"({"1":null})"), bad, ""},
      {"member is an object", Exported(R"({"1":{"k":)" + key + "}}"), bad, ""},
      {"member is an array", Exported(R"({"1":[)" + key + "]}"), bad, ""},
      {"member is empty text", Exported(R"({"1":""})"), "could not get key", ""},
      {"text kept as decoded", Exported(R"({"7":" a\nb\t"})"), "", " a\nb\t"},
  };
  std::vector<Case> cases;
  // Only the third reply differs between rows. The key record before it keeps creation out of the
  // run, and the revocation is expected even when the answer is unusable, since the login did
  // succeed.
  for (const auto& r : rows) {
    cases.push_back({std::string("export answer, ") + r.label,
                     Op::kGet,
                     {LoginOk(), KeyRecord(), r.answer, Revoked()},
                     {kLogin, kRead, kExport, kRevoke},
                     r.error,
                     r.result});
  }
  return cases;
}

// Without a token there is nothing to revoke, so each case has one reply and one request, and the
// operation's own first read is never sent.
std::vector<Case> LoginCases() {
  std::vector<Case> cases;
  // The login comes before anything specific to an operation, so all four must fail with the same
  // texts.
  for (Op op : {Op::kGet, Op::kInfo, Op::kRotate, Op::kDelete}) {
    const std::string name = test::OpName(op);
    cases.push_back({name + ", login refused",
                     op,
                     {Refused(400, "invalid role or secret ID")},
                     {kLogin},
                     "approle login failed: " + ApiError(kLogin, 400, "invalid role or secret ID"),
                     ""});
    // Here the server does answer with a record, but one that carries no token. There is no API
    // error to wrap, so the message stands alone.
    cases.push_back({name + ", login answer without auth",
                     op,
                     {Record(R"({"role_name":"dw"})")},
                     {kLogin},
                     "approle login returned an empty secret",
                     ""});
  }
  return cases;
}

namespace {

TEST_F(OperationsTest, RequestsAndOutcomes) { RunTable(OperationCases()); }

// Goes through get-key alone, with a key that already exists.
TEST_F(OperationsTest, ExportAnswers) { RunTable(ExportCases()); }

// The expected list holding kLogin and nothing after it is what rules out a revocation.
TEST_F(OperationsTest, LoginFailureSendsNoRevocation) { RunTable(LoginCases()); }

}  // namespace
}  // namespace diskwarden::ops_test
