/*
 * Covers the engine client's pure helpers: escaping one path segment, and assembling the request
 * target from the version prefix, path and query. It also covers turning an error status and body
 * into a message, and the error from connecting to a missing socket.
 */
#include "docker/client.hpp"

#include <gtest/gtest.h>

namespace vindle::docker {
namespace {

// Every character that could split or end a segment is percent-encoded in upper-case hex. A name
// made only of dots is encoded whole so it cannot act as "." or "..", while dots inside other
// names, as in "my.vol" or "..%2Fetc", stay.
TEST(PathSegment, KeepsEverySegmentInOne) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"4f2a9c", "4f2a9c"},
      {"sha256:ab", "sha256%3Aab"},
      {"a/b", "a%2Fb"},
      {"x?y", "x%3Fy"},
      {"x#y", "x%23y"},
      {"50%", "50%25"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"my.vol", "my.vol"},
      {"../etc", "..%2Fetc"},
      {"a b", "a%20b"},
      {"caf\xc3\xa9", "caf%C3%A9"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(path_segment(c.input), c.expected);
  }
}

// Query pairs keep the order they were added in, and booleans become true or false. Form encoding
// turns a space into '+' and a literal '+' into %2B.
TEST(RequestTarget, PrefixPathAndQueryInOrder) {
  struct Case {
    const char* name;
    Request request;
    const char* expected;
  };
  const Case cases[] = {
      {"ping", Request{"GET", "/_ping"}, "/v1.45/_ping"},
      {"containers",
       Request{"GET", "/containers/json", Query().add("all", true).add("size", false).add("filters", "{}")},
       "/v1.45/containers/json?all=true&size=false&filters=%7B%7D"},
      {"stop", Request{"POST", "/containers/x/stop", Query().add("t", std::int64_t{-5})},
       "/v1.45/containers/x/stop?t=-5"},
      {"prune filter", Request{"POST", "/images/prune", Query().add("filters", R"({"dangling":["false"]})")},
       "/v1.45/images/prune?filters=%7B%22dangling%22%3A%5B%22false%22%5D%7D"},
      {"space and plus", Request{"GET", "/x", Query().add("k y", "a b+c")}, "/v1.45/x?k+y=a+b%2Bc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(request_target(c.request), c.expected);
  }
}

// The engine's "message" is used only when the body is a JSON object whose message is text; any
// other JSON body is quoted whole.
TEST(StatusErrorText, EngineMessageOrBodyOrReaderError) {
  struct Case {
    const char* name;
    unsigned status;
    const char* body;
    std::string expected;
  };
  const Case cases[] = {
      {"message", 404, R"({"message":"No such container: x"})",
       "Docker responded with status code 404: No such container: x"},
      {"empty body", 500, "", "Docker responded with status code 500: "},
      {"json without message", 409, R"({"error":"busy"})",
       R"(Docker responded with status code 409: {"error":"busy"})"},
      {"message not text", 400, R"({"message":5})", R"(Docker responded with status code 400: {"message":5})"},
      {"array", 400, "[1]", "Docker responded with status code 400: [1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(status_error_text(c.status, c.body), c.expected);
  }
  // Not JSON at all: the reader's own text replaces everything, the status is not named.
  auto text = status_error_text(502, "Bad Gateway");
  EXPECT_EQ(text.find("status code"), std::string::npos);
  EXPECT_NE(text.find("parse error"), std::string::npos) << text;
}

TEST(UnixConnection, MissingPathIsSocketNotFound) {
  // A path that does not exist gives an io error naming that path.
  auto c = unix_connection("/nonexistent/dir/docker.sock");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text, "Socket not found: /nonexistent/dir/docker.sock");
  EXPECT_EQ(c.error().kind, ClientError::Kind::io);
}

}  // namespace
}  // namespace vindle::docker
