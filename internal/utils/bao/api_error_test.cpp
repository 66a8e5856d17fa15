#include "internal/utils/bao/api_error.h"

#include <gtest/gtest.h>

namespace diskwarden::bao {
namespace {

TEST(ApiErrorTest, Texts) {
  const std::string url = "http://u:***@127.0.0.1:8200/v1/transit/keys/k";
  const struct {
    const char* label;
    const char* method;
    int status;
    const char* ns;
    std::string body;
    std::string text;
  } cases[] = {
      {"empty list", "PUT", 404, "", "{\"errors\":[]}\n",
       "Error making API request.\n\nURL: PUT " + url + "\nCode: 404. Errors:\n\n"},
      {"two texts, nothing between", "GET", 403, "", R"({"errors":["a","b\n"]})",
       "Error making API request.\n\nURL: GET " + url + "\nCode: 403. Errors:\n\n* a* b\n"},
      {"namespace", "GET", 400, "team/", R"({"errors":["x"]})",
       "Error making API request.\n\nNamespace: team/\nURL: GET " + url +
           "\nCode: 400. Errors:\n\n* x"},
      {"root namespace", "GET", 400, "root/", R"({"errors":["x"]})",
       "Error making API request.\n\nURL: GET " + url + "\nCode: 400. Errors:\n\n* x"},
      {"null body, missing or null errors", "GET", 500, "", "null",
       "Error making API request.\n\nURL: GET " + url + "\nCode: 500. Errors:\n\n"},
      {"missing errors", "GET", 500, "", R"({"other":1})",
       "Error making API request.\n\nURL: GET " + url + "\nCode: 500. Errors:\n\n"},
      {"null item", "GET", 500, "", R"({"errors":[null,"y"]} {)",
       "Error making API request.\n\nURL: GET " + url + "\nCode: 500. Errors:\n\n* * y"},
      {"html", "DELETE", 502, "", "<html>\n bad gateway\n</html>\n",
       "Error making API request.\n\nURL: DELETE " + url +
           "\nCode: 502. Raw Message:\n\n<html>\n bad gateway\n</html>\n"},
      {"empty body", "GET", 429, "", "",
       "Error making API request.\n\nURL: GET " + url + "\nCode: 429. Raw Message:\n\n"},
      {"errors of another type", "GET", 400, "", R"({"errors":"no"})",
       "Error making API request.\n\nURL: GET " + url + "\nCode: 400. Raw Message:\n\n" +
           R"({"errors":"no"})"},
      {"array", "GET", 400, "", "[\"a\"]",
       "Error making API request.\n\nURL: GET " + url + "\nCode: 400. Raw Message:\n\n[\"a\"]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(MakeApiError(c.method, url, c.status, c.ns, c.body).Text(), c.text);
  }
}

}  // namespace
}  // namespace diskwarden::bao
