// Splitting streamed bodies into items, whatever the read boundaries.
#include "docker/streams.hpp"
#include "state.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <latch>
#include <thread>
#include <vector>

namespace vindle::docker {
namespace {

// Feeds the stream to one splitter in pieces that end at each cut offset in turn, then the
// remainder, so a record's bytes can straddle any boundary. Cuts must be non-decreasing and no
// larger than the stream, since cut - at is unsigned; a cut of 0 or one equal to the previous cut
// yields an empty piece.
std::vector<std::string> split_all(const std::string& stream, const std::vector<std::size_t>& cuts) {
  JsonRecordSplitter s;
  std::vector<std::string> out;
  std::size_t at = 0;
  for (auto cut : cuts) {
    s.feed(std::string_view(stream).substr(at, cut - at), out);
    at = cut;
  }
  s.feed(std::string_view(stream).substr(at), out);
  // An unfinished tail is appended only when non-empty, so a stream that ends on a record boundary
  // adds nothing, while an unclosed record comes back whole.
  if (auto rest = s.take_rest(); !rest.empty()) out.push_back(rest);
  return out;
}

TEST(JsonRecordSplitter, RecordsSurviveEveryCut) {
  // The string value holds braces, a bracket and an escaped quote, so splitting only works if the
  // splitter tracks strings and escapes instead of counting braces alone.
  const std::string a = R"({"Type":"container","Actor":{"Attributes":{"x":"}{\"]"}},"time":1})";
  // The string holds one escaped backslash followed by the closing quote, so a backslash must
  // escape just the next byte and not the quote after it.
  const std::string b = R"({"Type":"image","list":[1,[2],{"a":"\\"}]})";
  const std::string stream = a + "\n" + b + "\n";
  // The cut runs from 0 through size inclusive, so an empty first piece and an empty last piece
  // are both exercised.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(split_all(stream, {cut}), (std::vector<std::string>{a, b}));
  }
  // Byte by byte.
  std::vector<std::size_t> every;
  // Every interior offset from 1 to size - 1, so each byte arrives as its own feed.
  for (std::size_t i = 1; i < stream.size(); ++i) every.push_back(i);
  EXPECT_EQ(split_all(stream, every), (std::vector<std::string>{a, b}));
}

TEST(JsonRecordSplitter, ValuesWithoutSeparatorsAndScalars) {
  // Adjacent objects split without a separator, whitespace ends a scalar, and an unclosed value is
  // returned by take_rest rather than dropped.
  EXPECT_EQ(split_all(R"({"a":1}{"b":2})", {}), (std::vector<std::string>{R"({"a":1})", R"({"b":2})"}));
  EXPECT_EQ(split_all("  12 \"x\" true\n", {}), (std::vector<std::string>{"12", "\"x\"", "true"}));
  EXPECT_EQ(split_all(R"({"unfinished":)", {}), (std::vector<std::string>{R"({"unfinished":)"}));
}

// Builds an 8-byte header, with byte 0 the stream number, bytes 1 to 3 zero and bytes 4 to 7 the
// payload length big-endian, then appends the payload; a 300-byte payload gives h[6] = 0x01 and
// h[7] = 0x2C.
std::string frame(unsigned char stream, std::string_view payload) {
  std::string h(8, '\0');
  h[0] = static_cast<char>(stream);
  auto n = static_cast<std::uint32_t>(payload.size());
  h[4] = static_cast<char>(n >> 24);
  h[5] = static_cast<char>(n >> 16);
  h[6] = static_cast<char>(n >> 8);
  h[7] = static_cast<char>(n);
  return h + std::string(payload);
}

std::vector<std::string> demux(LogDemuxer::Kind kind, const std::string& body, const std::vector<std::size_t>& cuts) {
  LogDemuxer d(kind);
  std::vector<std::string> out;
  auto keep = [&](std::string_view t) { out.emplace_back(t); };
  std::size_t at = 0;
  for (auto cut : cuts) {
    d.feed(std::string_view(body).substr(at, cut - at), keep);
    at = cut;
  }
  d.feed(std::string_view(body).substr(at), keep);
  // finish flushes whatever the demuxer still holds, such as a partial frame or a partial
  // character.
  d.finish(keep);
  return out;
}

TEST(LogDemuxer, KindFromContentType) {
  EXPECT_EQ(LogDemuxer::kind_of("application/vnd.docker.multiplexed-stream"), LogDemuxer::Kind::multiplexed);
  EXPECT_EQ(LogDemuxer::kind_of("application/vnd.docker.raw-stream"), LogDemuxer::Kind::raw);
  EXPECT_EQ(LogDemuxer::kind_of(""), LogDemuxer::Kind::unknown);
  EXPECT_EQ(LogDemuxer::kind_of("text/plain; charset=utf-8"), LogDemuxer::Kind::unknown);
}

TEST(LogDemuxer, FramesSurviveEveryCut) {
  const std::string l1 = "2024-01-01T00:00:00.000000001Z line one\n";
  const std::string l2 = "2024-01-01T00:00:00.000000002Z caf\xC3\xA9 on stderr\n";
  // The trailing zero-length frame yields no item, since only l1 and l2 are expected; the two-byte
  // character in l2 lets cuts fall inside it.
  const std::string body = frame(1, l1) + frame(2, l2) + frame(1, "");
  // With an unknown kind, a body that begins with a frame header is expected to be split exactly
  // as a multiplexed one.
  for (auto kind : {LogDemuxer::Kind::multiplexed, LogDemuxer::Kind::unknown}) {
    for (std::size_t cut = 0; cut <= body.size(); ++cut) {
      SCOPED_TRACE(cut);
      EXPECT_EQ(demux(kind, body, {cut}), (std::vector<std::string>{l1, l2}));
    }
  }
}

TEST(LogDemuxer, InvalidBytesInAFrameAreReplaced) {
  // The lone 0xFF byte comes out as the three bytes of U+FFFD while the bytes around it are kept.
  EXPECT_EQ(demux(LogDemuxer::Kind::multiplexed, frame(1, "a\xFFz\n"), {}),
            (std::vector<std::string>{"a\xEF\xBF\xBDz\n"}));
}

TEST(LogDemuxer, RawPassesBytesThroughAndKeepsCharactersWhole) {
  const std::string body = "tty line \xE2\x80\x94 one\r\nsecond\r\n";
  // A cut inside the dash must not turn it into replacement characters.
  for (std::size_t cut = 0; cut <= body.size(); ++cut) {
    SCOPED_TRACE(cut);
    std::string joined;
    // Only the concatenation is compared, since raw output may be delivered in any number of
    // pieces.
    for (const auto& item : demux(LogDemuxer::Kind::raw, body, {cut})) joined += item;
    EXPECT_EQ(joined, body);
  }
  // Without a Content-Type, text that does not begin with a frame header is raw.
  std::string joined;
  // The first piece is only three bytes, shorter than a header, and the whole body is still passed
  // through as raw.
  for (const auto& item : demux(LogDemuxer::Kind::unknown, body, {3})) joined += item;
  EXPECT_EQ(joined, body);
  // A body shorter than a frame header still comes out unchanged once finish runs.
  EXPECT_EQ(demux(LogDemuxer::Kind::unknown, "hi\n", {}), (std::vector<std::string>{"hi\n"}));
}

TEST(LogDemuxer, PartialFrameAtTheEndIsKept) {
  // The second frame is 17 bytes; keeping 12 leaves its header and the first 4 payload bytes,
  // which finish emits as "cut ".
  auto body = frame(1, "complete\n") + frame(1, "cut short").substr(0, 12);
  EXPECT_EQ(demux(LogDemuxer::Kind::multiplexed, body, {}), (std::vector<std::string>{"complete\n", "cut "}));
}

// An item may take up to the limit, whatever the cuts; one byte more ends the stream.
TEST(StreamItemLimit, RecordsAndFramesUpToTheLimit) {
  constexpr std::size_t LIMIT = 64;
  // The six-character opening and two-character closing plus 56 x's make exactly 64 bytes.
  const std::string fits = R"({"a":")" + std::string(LIMIT - 8, 'x') + R"("})";
  ASSERT_EQ(fits.size(), LIMIT);
  for (std::size_t cut : {std::size_t{1}, LIMIT / 2, fits.size() - 1}) {
    SCOPED_TRACE(cut);
    JsonRecordSplitter s(LIMIT);
    std::vector<std::string> records;
    EXPECT_TRUE(s.feed(std::string_view(fits).substr(0, cut), records));
    // The rest of the record, a newline and a second record arrive in one feed, which still
    // reports success.
    EXPECT_TRUE(s.feed(fits.substr(cut) + "\n" + "{\"b\":1}", records));
    EXPECT_EQ(records, (std::vector<std::string>{fits, R"({"b":1})"}));
    // An unfinished record one byte over the limit: dropped, and the splitter says so.
    EXPECT_TRUE(s.feed(std::string(LIMIT, '[').substr(0, cut), records));
    // Together with the previous feed this makes 65 unclosed brackets, one over the limit; the
    // false result leaves the earlier records untouched and the tail is discarded.
    EXPECT_FALSE(s.feed(std::string(LIMIT + 1 - cut, '['), records));
    EXPECT_EQ(records.size(), 2u);
    EXPECT_EQ(s.take_rest(), "");
  }
  // A frame is judged by its header, before any of its payload has come.
  auto frames = [&](const std::string& body) {
    LogDemuxer d(LogDemuxer::Kind::multiplexed, LIMIT);
    std::vector<std::string> out;
    bool whole = d.feed(body, [&](std::string_view t) { out.emplace_back(t); });
    return std::pair{whole, out};
  };
  EXPECT_EQ(frames(frame(1, std::string(LIMIT, 'y')) + frame(1, "z")),
            std::pair(true, std::vector<std::string>{std::string(LIMIT, 'y'), "z"}));
  // The second header announces 65 bytes while only the header itself is fed, so feed fails before
  // any payload arrives and the first frame's item is still kept.
  EXPECT_EQ(frames(frame(1, "a") + frame(1, std::string(LIMIT + 1, 'y')).substr(0, 8)),
            std::pair(false, std::vector<std::string>{"a"}));
}

// Starts of one container's stream that race each other: one entry stays, every other flag is set,
// and an ended task removes only its own entry.
TEST(StreamRegistry, SimultaneousStartsLeaveOneEntry) {
  for (int round = 0; round < 50; ++round) {
    state::StreamRegistry registry;
    constexpr int kStarts = 8;
    std::vector<state::CancelFlag> flags(kStarts);
    // The latch releases all threads together so that the register_stream calls overlap.
    std::latch go(kStarts);
    std::vector<std::jthread> starts;
    for (int i = 0; i < kStarts; ++i)
      starts.emplace_back([&, i] {
        go.arrive_and_wait();
        flags[i] = registry.register_stream("c1");
      });
    // Clearing the vector joins every jthread, so all flags are assigned before they are checked.
    starts.clear();
    auto live = registry.find("c1");
    ASSERT_TRUE(live);
    int running = 0;
    for (const auto& f : flags) {
      // An unset flag marks a start that was not stopped; exactly one must survive, and it must be
      // the registered one.
      if (!f->load()) {
        ++running;
        EXPECT_EQ(f, live);
      }
    }
    EXPECT_EQ(running, 1);
    for (const auto& f : flags)
      if (f != live) registry.remove_if_own("c1", f);
    EXPECT_EQ(registry.find("c1"), live);
    EXPECT_TRUE(registry.cancel("c1"));
    EXPECT_TRUE(live->load());
    registry.remove_if_own("c1", live);
    EXPECT_FALSE(registry.find("c1"));
    // Once the entry is removed, cancel reports false because nothing is registered.
    EXPECT_FALSE(registry.cancel("c1"));
  }
}

// A stop wakes the task that waits, once, however the stop and the waker's arrival fall.
TEST(StreamRegistry, AStopRunsTheWakerOnce) {
  struct Case {
    const char* name;
    std::function<void(state::StreamRegistry&)> stop;
    // Chooses whether the waker is installed before the stop runs or after, when the flag is
    // already set.
    bool waker_before_stop;
  };
  const Case cases[] = {
      {"stop after the waker", [](auto& r) { r.cancel("c1"); }, true},
      {"stop before the waker: it runs as it arrives", [](auto& r) { r.cancel("c1"); }, false},
      {"a newer start", [](auto& r) { r.register_stream("c1"); }, true},
      {"every stream", [](auto& r) { r.cancel_all(); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state::StreamRegistry registry;
    auto flag = registry.register_stream("c1");
    auto other = registry.register_stream("c2");
    int woken = 0;
    if (c.waker_before_stop) flag->on_set([&] { ++woken; });
    EXPECT_EQ(woken, 0);
    c.stop(registry);
    if (!c.waker_before_stop) flag->on_set([&] { ++woken; });
    EXPECT_EQ(woken, 1);
    EXPECT_TRUE(flag->load());
    // Setting the flag again and cancelling again must not rerun the waker.
    flag->set();
    registry.cancel("c1");
    EXPECT_EQ(woken, 1) << "a second stop wakes nothing";
    // c2 is expected to be stopped only by cancel_all.
    EXPECT_EQ(other->load(), std::string_view(c.name) == "every stream");
  }
}

}  // namespace
}  // namespace vindle::docker
