/*
 * Checks each AppError variant's kind name and display message, and that error_to_rejection and
 * serialize produce a JSON object holding kind first and then message. Payload text is carried
 * into the message unchanged, including quotes, backslashes and line breaks; serialization only
 * applies JSON escaping. Bytes that are not valid UTF-8 stay in the message but become U+FFFD in
 * the serialized text.
 */
#include "error.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vindle {
namespace {

struct Case {
  const char* name;
  AppError error;
  const char* kind;
  const char* message;
};

TEST(AppError, DisplayAndSerialize) {
  // The last two rows cover escaping and the largest 64-bit count, which must be printed in full
  // as 18446744073709551615.
  const Case cases[] = {
      {"docker", AppError::Docker{"Docker responded with status code 404: No such container: x"}, "Docker",
       "Docker API error: Docker responded with status code 404: No such container: x"},
      {"no_home", AppError::NoHomeDir{}, "NoHomeDir", "Could not locate home directory"},
      {"socket", AppError::SocketNotFound{"/home/u/.colima/default/docker.sock"}, "SocketNotFound",
       "Colima socket not found at /home/u/.colima/default/docker.sock. Is Colima running?"},
      {"invalid_path", AppError::InvalidPath{".."}, "InvalidPath", "Invalid path: .."},
      {"not_installed", AppError::ColimaNotInstalled{}, "ColimaNotInstalled",
       "Could not find the colima binary. Set its path in Settings or install it via Homebrew."},
      {"colima", AppError::Colima{"exit exit status: 1"}, "Colima", "Colima error: exit exit status: 1"},
      {"timeout", AppError::ColimaTimeout{"start", 300}, "ColimaTimeout",
       "Colima command 'start' timed out after 300s. Colima may be stuck \u2014 try `pkill -9 colima limactl "
       "qemu-system` and restart Colima."},
      {"settings", AppError::SettingsIo{"rename: No such file"}, "SettingsIo", "Settings error: rename: No such file"},
      {"other", AppError::Other{"docker system df timed out after 10s"}, "Other",
       "Unexpected: docker system df timed out after 10s"},
      {"payload with quotes, backslash, line break", AppError::SettingsIo{"read C:\\x \"y\":\nno"}, "SettingsIo",
       "Settings error: read C:\\x \"y\":\nno"},
      {"timeout with a large count", AppError::ColimaTimeout{"delete", 18446744073709551615u}, "ColimaTimeout",
       "Colima command 'delete' timed out after 18446744073709551615s. Colima may be stuck \u2014 try `pkill -9 "
       "colima limactl qemu-system` and restart Colima."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.message(), c.message);
    // Exactly two members, `kind` then `message`, whatever the payload holds.
    auto j = nlohmann::ordered_json::parse(error_to_rejection(c.error));
    ASSERT_TRUE(j.is_object());
    // A size of exactly two rules out any extra members.
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j.begin().key(), "kind");
    EXPECT_EQ(j["kind"], c.kind);
    EXPECT_EQ(j["message"], c.message);
  }
}

TEST(AppError, PayloadIsCarriedUnchangedAndOnlyJsonEscaped) {
  AppError e = AppError::Colima{"say \"hi\"\\\nnext"};
  EXPECT_EQ(e.message(), "Colima error: say \"hi\"\\\nnext");
  EXPECT_EQ(e.serialize(), R"({"kind":"Colima","message":"Colima error: say \"hi\"\\\nnext"})");
}

// Output of a child process need not be UTF-8; the rejection must still be valid JSON.
TEST(AppError, InvalidUtf8PayloadStillSerializes) {
  AppError e = AppError::Colima{"bad \xff\xfe byte"};
  EXPECT_EQ(e.message(), "Colima error: bad \xff\xfe byte");
  // Each of the two invalid bytes gets its own U+FFFD, so the JSON stays valid UTF-8.
  EXPECT_EQ(e.serialize(), "{\"kind\":\"Colima\",\"message\":\"Colima error: bad \xef\xbf\xbd\xef\xbf\xbd byte\"}");
}

}  // namespace
}  // namespace vindle
