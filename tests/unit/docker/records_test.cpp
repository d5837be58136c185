// Engine records to the page's records: defaults, required members, enumerations, member order.
#include "docker/containers.hpp"
#include "docker/images.hpp"
#include "docker/system.hpp"
#include "docker/volumes.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace vindle::docker {
namespace {

// Rows for the list readers; fails defaults to false, so most rows need only three members.
struct Case {
  const char* name;
  std::string body;
  std::string expected;  // the reply, or the error text when `fails`
  bool fails = false;
};

// Runs every row through reply. An error row must also carry the decode kind. On an unexpected
// success the reply text is printed, and on an unexpected error its text is.
void check(const std::vector<Case>& cases, const std::function<ClientResult<std::string>(std::string_view)>& reply) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = reply(c.body);
    if (c.fails) {
      ASSERT_FALSE(r) << *r;
      EXPECT_EQ(r.error().text, c.expected);
      EXPECT_EQ(r.error().kind, ClientError::Kind::decode);
    } else {
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_EQ(*r, c.expected);
    }
  }
}

TEST(ContainerList, Mapping) {
  // The engine record carries more than the reply keeps: ImageID, Command, SizeRw, HostConfig and
  // Mounts are dropped, and only the first of Names is used. Both port entries for 8080 stay, so
  // equal bindings are not merged.
  const std::string full =
      R"([{"Id":"abc","Names":["/web","/alias"],"Image":"nginx:1","ImageID":"sha256:x","Command":"x","State":"running",)"
      R"("Status":"Up 2 hours","Ports":[{"IP":"0.0.0.0","PrivatePort":80,"PublicPort":8080,"Type":"tcp"},)"
      R"({"IP":"::","PrivatePort":80,"PublicPort":8080,"Type":"tcp"},{"PrivatePort":53,"Type":"udp"}],)"
      R"("Created":1700000000,"Labels":{"com.docker.compose.project":"demo"},"SizeRw":5,"HostConfig":{},"Mounts":[]}])";
  const std::vector<Case> cases = {
      {"empty list", "[]", "[]"},
      {"full record", full,
       R"([{"id":"abc","name":"web","image":"nginx:1","state":"running","status":"Up 2 hours","ports":[)"
       R"({"public":8080,"private":80,"protocol":"tcp"},{"public":8080,"private":80,"protocol":"tcp"},)"
       R"({"public":null,"private":53,"protocol":"udp"}],"created":1700000000,"labels":{"com.docker.compose.project":"demo"}}])"},
      {"everything absent", "[{}]",
       R"([{"id":"","name":"","image":"","state":"","status":"","ports":[],"created":0,"labels":{}}])"},
      {"nulls count as absent", R"([{"Id":null,"Names":null,"Ports":null,"Labels":null,"Created":null}])",
       R"([{"id":"","name":"","image":"","state":"","status":"","ports":[],"created":0,"labels":{}}])"},
      {"every leading slash goes", R"([{"Names":["//web"]}])",
       R"([{"id":"","name":"web","image":"","state":"","status":"","ports":[],"created":0,"labels":{}}])"},
      {"a lone slash", R"([{"Names":["/"]}])",
       R"([{"id":"","name":"","image":"","state":"","status":"","ports":[],"created":0,"labels":{}}])"},
      {"empty names", R"([{"Names":[]}])",
       R"([{"id":"","name":"","image":"","state":"","status":"","ports":[],"created":0,"labels":{}}])"},
      {"port type absent, null, empty, sctp",
       R"([{"Ports":[{"PrivatePort":1},{"PrivatePort":2,"Type":null},{"PrivatePort":3,"Type":""},{"PrivatePort":4,"Type":"sctp"}]}])",
       R"([{"id":"","name":"","image":"","state":"","status":"","ports":[{"public":null,"private":1,"protocol":"tcp"},)"
       R"({"public":null,"private":2,"protocol":"tcp"},{"public":null,"private":3,"protocol":"tcp"},)"
       R"({"public":null,"private":4,"protocol":"sctp"}],"created":0,"labels":{}}])"},
      {"text that needs escaping", R"([{"Status":"a\"b\\c\nd\u0001é"}])",
       "[{\"id\":\"\",\"name\":\"\",\"image\":\"\",\"state\":\"\",\"status\":\"a\\\"b\\\\c\\nd\\u0001\xc3\xa9\","
       "\"ports\":[],"
       "\"created\":0,\"labels\":{}}]"},
      {"port type outside the enumeration", R"([{"Ports":[{"PrivatePort":1,"Type":"TCP"}]}])",
       "Failed to deserialize JSON: unknown variant `TCP`, expected one of ``, `tcp`, `udp`, `sctp`", true},
      {"port without PrivatePort", R"([{"Ports":[{"PublicPort":1}]}])",
       "Failed to deserialize JSON: missing field `PrivatePort`", true},
      {"port beyond 16 bits", R"([{"Ports":[{"PrivatePort":70000}]}])",
       "Failed to deserialize JSON: invalid value: integer `70000`, expected u16", true},
      {"wrong type", R"([{"Id":5}])", "Failed to deserialize JSON: invalid type: integer `5`, expected a string", true},
      {"label that is no text", R"([{"Labels":{"a":1}}])",
       "Failed to deserialize JSON: invalid type: integer `1`, expected a string", true},
      {"no array", R"({"Id":"x"})", "Failed to deserialize JSON: invalid type: map, expected a sequence", true},
      {"element that is no record", "[1]", "Failed to deserialize JSON: invalid type: integer `1`, expected a map",
       true},
  };
  // The error rows show that a port type must be one of the listed values, the empty one among
  // them. PrivatePort is required and must fit 16 bits, and one wrongly typed member anywhere
  // fails the whole list.
  check(cases, container_list_reply);
}

// Text that is not JSON, a cut record and an empty body are all reported with the JSON reader's
// own message, not the "Failed to deserialize" wording, though the kind is still decode.
TEST(ContainerList, TextThatIsNotJsonGivesTheReadersMessage) {
  for (std::string body : {"not json", "[{\"Id\":\"x\"", ""}) {
    SCOPED_TRACE(body);
    auto r = container_list_reply(body);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text.find("Failed to deserialize"), std::string::npos) << r.error().text;
    EXPECT_NE(r.error().text.find("parse error"), std::string::npos) << r.error().text;
    EXPECT_EQ(r.error().kind, ClientError::Kind::decode);
  }
}

TEST(ImageList, Mapping) {
  // Builds one engine image record with every required member. extra is appended after Containers,
  // so the "size as text" row repeats Size with a text value, and the reply is the i64 error.
  auto image = [](std::string tags, std::string extra = "") {
    return R"({"Id":"sha256:1","ParentId":"","RepoTags":)" + tags +
           R"(,"RepoDigests":[],"Created":7,"Size":5000000000,"SharedSize":-1,"VirtualSize":1,"Labels":null,"Containers":-1)" +
           extra + "}";
  };
  // The expected reply for that record keeps only id, repo_tags, size, created, containers and
  // dangling. A Containers of -1 and a size past 32 bits pass through unchanged.
  auto reply = [](std::string tags, bool dangling) {
    return R"([{"id":"sha256:1","repo_tags":)" + tags +
           R"(,"size":5000000000,"created":7,"containers":-1,"dangling":)" + (dangling ? "true" : "false") + "}]";
  };
  const std::vector<Case> cases = {
      {"empty list", "[]", "[]"},
      {"one real tag", "[" + image(R"(["app:1"])") + "]", reply(R"(["app:1"])", false)},
      {"no tags", "[" + image("[]") + "]", reply("[]", true)},
      {"null tags", "[" + image("null") + "]", reply("[]", true)},
      {"dangling once", "[" + image(R"(["<none>:<none>"])") + "]", reply(R"(["<none>:<none>"])", true)},
      {"dangling twice", "[" + image(R"(["<none>:<none>","<none>:<none>"])") + "]",
       reply(R"(["<none>:<none>","<none>:<none>"])", true)},
      {"real tag after dangling", "[" + image(R"(["<none>:<none>","app:1"])") + "]",
       reply(R"(["<none>:<none>","app:1"])", false)},
      {"capitals", "[" + image(R"(["<NONE>:<NONE>"])") + "]", reply(R"(["<NONE>:<NONE>"])", false)},
      {"blank before", "[" + image(R"([" <none>:<none>"])") + "]", reply(R"([" <none>:<none>"])", false)},
      {"blank after", "[" + image(R"(["<none>:<none> "])") + "]", reply(R"(["<none>:<none> "])", false)},
      {"without Containers",
       R"([{"Id":"x","ParentId":"","RepoTags":[],"RepoDigests":[],"Created":1,"Size":1,"SharedSize":1,"Labels":{}}])",
       "Failed to deserialize JSON: missing field `Containers`", true},
      {"without SharedSize",
       R"([{"Id":"x","ParentId":"","RepoTags":[],"RepoDigests":[],"Created":1,"Size":1,"Containers":1,"Labels":{}}])",
       "Failed to deserialize JSON: missing field `SharedSize`", true},
      {"null digests (imported images)",
       R"([{"Id":"x","ParentId":"","RepoTags":["a:1"],"RepoDigests":null,"Created":1,"Size":1,"SharedSize":1,"Labels":{},"Containers":0}])",
       R"([{"id":"x","repo_tags":["a:1"],"size":1,"created":1,"containers":0,"dangling":false}])"},
      {"digests that are no list",
       R"([{"Id":"x","ParentId":"","RepoTags":[],"RepoDigests":{},"Created":1,"Size":1,"SharedSize":1,"Labels":{},"Containers":0}])",
       "Failed to deserialize JSON: invalid type: map, expected a sequence", true},
      {"size as text", "[" + image("[]", R"(,"Size":"big")") + "]",
       "Failed to deserialize JSON: invalid type: string \"big\", expected i64", true},
  };
  check(cases, image_list_reply);
}

TEST(VolumeList, Mapping) {
  // One engine volume with Options set to null; extra adds members after it.
  auto volume = [](std::string extra) {
    return R"({"Name":"data","Driver":"local","Mountpoint":"/var/lib/docker/volumes/data/_data","Options":null)" +
           extra + "}";
  };
  // The common start of every expected record. The reply keeps name, driver, mountpoint,
  // created_at, labels and scope, so Options, Status and UsageData are not passed on.
  const std::string plain = R"({"name":"data","driver":"local","mountpoint":"/var/lib/docker/volumes/data/_data",)";
  // The answer is an object whose Volumes may be absent or null, both giving []. Warnings must be
  // texts but are dropped. Name, Labels, Scope and Options are required, and null Labels become
  // {}. A missing or null CreatedAt becomes null, Scope must be "", local or global, and an array
  // answer is rejected.
  const std::vector<Case> cases = {
      {"no Volumes", "{}", "[]"},
      {"null Volumes", R"({"Volumes":null,"Warnings":null})", "[]"},
      {"empty Volumes with warnings", R"({"Volumes":[],"Warnings":["careful"]})", "[]"},
      {"full record",
       R"({"Volumes":[)" +
           volume(
               R"(,"CreatedAt":"2024-01-02T03:04:05Z","Labels":{"k":"v"},"Scope":"local","Status":{"a":1},"UsageData":{"Size":1,"RefCount":0})") +
           "]}",
       "[" + plain + R"("created_at":"2024-01-02T03:04:05Z","labels":{"k":"v"},"scope":"local"}])"},
      {"global, no CreatedAt, null labels", R"({"Volumes":[)" + volume(R"(,"Labels":null,"Scope":"global")") + "]}",
       "[" + plain + R"("created_at":null,"labels":{},"scope":"global"}])"},
      {"null CreatedAt", R"({"Volumes":[)" + volume(R"(,"CreatedAt":null,"Labels":{},"Scope":"local")") + "]}",
       "[" + plain + R"("created_at":null,"labels":{},"scope":"local"}])"},
      {"without Scope", R"({"Volumes":[)" + volume(R"(,"Labels":{})") + "]}",
       "Failed to deserialize JSON: missing field `Scope`", true},
      {"scope outside the enumeration", R"({"Volumes":[)" + volume(R"(,"Labels":{},"Scope":"cluster")") + "]}",
       "Failed to deserialize JSON: unknown variant `cluster`, expected one of ``, `local`, `global`", true},
      {"without Labels", R"({"Volumes":[)" + volume(R"(,"Scope":"local")") + "]}",
       "Failed to deserialize JSON: missing field `Labels`", true},
      {"without Options",
       R"({"Volumes":[{"Name":"a","Driver":"local","Mountpoint":"/m","Labels":{},"Scope":"local"}]})",
       "Failed to deserialize JSON: missing field `Options`", true},
      {"without Name", R"({"Volumes":[{"Driver":"local","Mountpoint":"/m","Labels":{},"Scope":"local","Options":{}}]})",
       "Failed to deserialize JSON: missing field `Name`", true},
      {"Volumes not a list", R"({"Volumes":{}})", "Failed to deserialize JSON: invalid type: map, expected a sequence",
       true},
      {"a warning that is no text", R"({"Warnings":[1]})",
       "Failed to deserialize JSON: invalid type: integer `1`, expected a string", true},
      {"an array answer", "[]", "Failed to deserialize JSON: invalid type: sequence, expected a map", true},
  };
  check(cases, volume_list_reply);
}

// space_reclaimed takes the body, the name of the deleted-items list and a checker for each item,
// and returns only SpaceReclaimed. An absent or null value gives 0, and a negative value passes
// through.
TEST(Prune, SpaceReclaimed) {
  struct PruneCase {
    const char* body;
    const char* list;
    std::int64_t expected;
  };
  const PruneCase cases[] = {
      {R"({"ImagesDeleted":[{"Deleted":"sha256:1"},{"Untagged":"a:1","Deleted":null}],"SpaceReclaimed":1234})",
       "ImagesDeleted", 1234},
      {R"({"ImagesDeleted":null,"SpaceReclaimed":0})", "ImagesDeleted", 0},
      {R"({"ImagesDeleted":null})", "ImagesDeleted", 0},
      {R"({"SpaceReclaimed":null})", "ImagesDeleted", 0},
      {R"({"SpaceReclaimed":-5})", "ImagesDeleted", -5},
      {"{}", "ImagesDeleted", 0},
      {R"({"VolumesDeleted":["data","cache"],"SpaceReclaimed":3})", "VolumesDeleted", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The checker is chosen by the list's name: image delete entries for ImagesDeleted, volume
    // names for VolumesDeleted.
    auto r = std::string_view(c.list) == "ImagesDeleted" ? space_reclaimed(c.body, c.list, check_image_delete_item)
                                                         : space_reclaimed(c.body, c.list, check_volume_name);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(*r, c.expected);
  }
  // What was deleted is not used, but an answer whose list does not decode is not the engine's.
  struct BadCase {
    const char* body;
    const char* list;
    const char* error;
  };
  // Each row breaks one thing: SpaceReclaimed given as text, an image entry that is no object, a
  // Deleted that is no text, a list that is no array, or a volume name that is no text.
  const BadCase bad[] = {
      {R"({"SpaceReclaimed":"x"})", "ImagesDeleted", "invalid type: string \"x\", expected i64"},
      {R"({"ImagesDeleted":[5],"SpaceReclaimed":1})", "ImagesDeleted", "invalid type: integer `5`, expected a map"},
      {R"({"ImagesDeleted":[{"Deleted":7}]})", "ImagesDeleted", "invalid type: integer `7`, expected a string"},
      {R"({"ImagesDeleted":{}})", "ImagesDeleted", "invalid type: map, expected a sequence"},
      {R"({"VolumesDeleted":[1,{}],"SpaceReclaimed":3})", "VolumesDeleted",
       "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.body);
    auto r = std::string_view(c.list) == "ImagesDeleted" ? space_reclaimed(c.body, c.list, check_image_delete_item)
                                                         : space_reclaimed(c.body, c.list, check_volume_name);
    ASSERT_FALSE(r);
    // Every error has the same prefix followed by the reader's wording.
    EXPECT_EQ(r.error().text, std::string("Failed to deserialize JSON: ") + c.error);
  }
}

TEST(Version, MembersOrEmptyText) {
  // Only Version, ApiVersion and Os are taken, and Platform, Components and the rest are ignored.
  // arch is "" because the body has no Arch.
  auto v = version_from_engine(
      R"({"Platform":{"Name":"x"},"Components":[{"Name":"Engine"}],"Version":"20.10.24","ApiVersion":"1.41","MinAPIVersion":"1.12","Os":"linux","GoVersion":"go"})");
  ASSERT_TRUE(v) << v.error().text;
  EXPECT_EQ(to_json(*v), R"({"version":"20.10.24","api_version":"1.41","os":"linux","arch":""})");
  auto bad = version_from_engine(R"({"Version":1})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "Failed to deserialize JSON: invalid type: integer `1`, expected a string");
}

// In "everything", images_active counts the two images whose Containers is not 0 (3 and -1),
// images_reclaimable is the 40 of the unused one, and images_size is 100 + 40 + 7 = 147. Container
// reclaimable size is every size but the exactly "running" one, 157 - 100 = 57, so "Running",
// paused and stateless containers count. Volume reclaimable size is the 10 with RefCount 0, since
// -1 is not counted. BuildCache is ignored.
TEST(SystemDf, Sums) {
  struct DfCase {
    const char* name;
    const char* body;
    const char* expected;
  };
  const DfCase cases[] = {
      {"empty engine", "{}",
       R"({"layers_size":0,"images_total":0,"images_active":0,"images_size":0,"images_reclaimable":0,"containers_total":0,)"
       R"("containers_size":0,"containers_reclaimable":0,"volumes_total":0,"volumes_size":0,"volumes_reclaimable":0})"},
      {"everything",
       R"({"LayersSize":999,"Images":[{"Containers":3,"Size":100},{"Containers":0,"Size":40},{"Containers":-1,"Size":7}],)"
       R"("Containers":[{"State":"running","SizeRw":100},{"State":"exited","SizeRw":50},{"State":"paused","SizeRw":1},)"
       R"({"State":"Running","SizeRw":2},{"SizeRw":4},{"State":"exited"}],)"
       R"("Volumes":[{"UsageData":{"Size":10,"RefCount":0}},{"UsageData":{"Size":20,"RefCount":1}},{"UsageData":{"Size":5,"RefCount":-1}},{}],)"
       R"("BuildCache":[{"ID":"x"}]})",
       R"({"layers_size":999,"images_total":3,"images_active":2,"images_size":147,"images_reclaimable":40,"containers_total":6,)"
       R"("containers_size":157,"containers_reclaimable":57,"volumes_total":4,"volumes_size":35,"volumes_reclaimable":10})"},
      {"sizes beyond 32 bits", R"({"Images":[{"Containers":0,"Size":6000000000},{"Containers":0,"Size":6000000000}]})",
       R"({"layers_size":0,"images_total":2,"images_active":0,"images_size":12000000000,"images_reclaimable":12000000000,)"
       R"("containers_total":0,"containers_size":0,"containers_reclaimable":0,"volumes_total":0,"volumes_size":0,"volumes_reclaimable":0})"},
  };
  // Two images of 6000000000 each must sum to 12000000000, so the totals hold 64-bit values
  // without wrapping.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto df = system_df_from_engine(c.body);
    ASSERT_TRUE(df) << df.error().text;
    EXPECT_EQ(to_json(*df), c.expected);
  }
  // An image record without Containers fails the whole answer.
  auto bad = system_df_from_engine(R"({"Images":[{"Size":1}]})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "Failed to deserialize JSON: missing field `Containers`");
}

// event_payload_from_engine rewrites the event with members in the order Type, Action, Actor (ID
// before Attributes), scope, time, timeNano. It drops status, id and from, and leaves absent
// members out rather than writing null. Type and scope must come from a fixed list, so pod and
// global are rejected, and time must be a number.
TEST(Event, PayloadMembersInOrder) {
  struct EventCase {
    const char* name;
    const char* event;
    const char* expected;  // empty: fails
  };
  const EventCase cases[] = {
      {"container start",
       R"({"status":"start","id":"abc","from":"bb:1","timeNano":2,"time":1,"scope":"local","Actor":{"Attributes":{"name":"web"},"ID":"abc"},"Action":"start","Type":"container"})",
       R"({"Type":"container","Action":"start","Actor":{"ID":"abc","Attributes":{"name":"web"}},"scope":"local","time":1,"timeNano":2})"},
      {"no Type", R"({"Action":"x"})", R"({"Action":"x"})"},
      {"empty Type", R"({"Type":""})", R"({"Type":""})"},
      {"network", R"({"Type":"network","Action":"create"})", R"({"Type":"network","Action":"create"})"},
      {"actor without attributes", R"({"Actor":{"ID":"a"}})", R"({"Actor":{"ID":"a"}})"},
      {"empty actor", R"({"Actor":{}})", R"({"Actor":{}})"},
      {"Type outside the list", R"({"Type":"pod"})", ""},
      {"scope outside the list", R"({"scope":"global"})", ""},
      {"time as text", R"({"time":"1"})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The event arrives already parsed, so this reader checks member shapes, not JSON syntax.
    auto doc = Json::parse(c.event);
    auto r = event_payload_from_engine(doc);
    // Failing rows only check that an error comes back; its text is not compared here.
    if (std::string_view(c.expected).empty()) {
      EXPECT_FALSE(r);
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, c.expected);
    }
  }
}

// The quick walk over the container list must either give the full reader's reply or step aside.
TEST(ContainerListQuick, SameReplyOrStepsAside) {
  // quick_answers says whether the quick walk is expected to produce a reply for the body or to
  // decline it.
  struct Case {
    const char* name;
    std::string body;
    bool quick_answers;
  };
  const Case cases[] = {
      {"go escapes",
       R"([{"Id":"a","Names":["/x"],"Status":"sh -c \u0026\u0026 \u003cnone\u003e","Labels":{"k":"caf\u00e9 \ud83d\udc33"}}])",
       true},
      {"plain escapes", R"([{"Status":"a\"b\\c\/d\n\t"}])", true},
      {"non-ASCII as is", "[{\"Status\":\"caf\xc3\xa9\"}]", true},
      {"repeated member, last wins", R"([{"Id":"a","Id":"b","Labels":{"z":"1","a":"2","z":"3"}}])", true},
      {"skipped members of every kind", R"([{"X":[1,-2.5e3,true,false,null,{"a":[[]]},"s"],"Id":"a","Y":{}}])", true},
      {"blanks everywhere", " [ { \"Id\" : \"a\" , \"Ports\" : [ { \"PrivatePort\" : 1 } ] } ] \n", true},
      {"lone surrogate", R"([{"Status":"\ud800"}])", false},
      {"raw control character", "[{\"Status\":\"a\x01\"}]", false},
      {"invalid UTF-8", "[{\"Status\":\"\xff\"}]", false},
      {"fraction where a number is needed", R"([{"Created":1.5}])", false},
      {"huge number", R"([{"Created":99999999999999999999}])", false},
      {"port out of range", R"([{"Ports":[{"PrivatePort":65536}]}])", false},
      {"trailing text", R"([] x)", false},
      {"broken skipped member", R"([{"X":[1,}])", false},
      {"leading zero", R"([{"X":01}])", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto quick = container_list_reply_quick(c.body);
    auto full = container_list_reply_full(c.body);
    EXPECT_EQ(quick.has_value(), c.quick_answers);
    if (quick) {
      ASSERT_TRUE(full) << full.error().text;
      EXPECT_EQ(*quick, *full);
    }
    // Whichever road is taken, the answer is the full reader's.
    auto reply = container_list_reply(c.body);
    // Only success and values are compared here; expect_same_as_full below also compares error
    // texts.
    EXPECT_EQ(reply.has_value(), full.has_value());
    if (reply && full) { EXPECT_EQ(*reply, *full); }
  }
}

}  // namespace
}  // namespace vindle::docker

namespace vindle::docker {
namespace {

// The quick road must give the full reader's reply where it answers, and step aside (so that the
// full reader words the error) everywhere else; either way the list's reply is the full reader's
// answer, error texts included.
struct Roads {
  // quick returns nullopt to decline, while full and reply return a reply or a client error.
  std::optional<std::string> (*quick)(std::string_view);
  ClientResult<std::string> (*full)(std::string_view);
  ClientResult<std::string> (*reply)(std::string_view);
};
// Containers and volumes are checked through the same helper by way of these two sets.
constexpr Roads container_roads{container_list_reply_quick, container_list_reply_full, container_list_reply};
constexpr Roads volume_roads{volume_list_reply_quick, volume_list_reply_full, volume_list_reply};

// Checks three things for one body: that the quick walk answers or declines as the row expects,
// that its answer equals the full reader's, and that reply matches full in success, value and
// error text. The ASSERT stops the test before it reads a value or an error that is not there.
void expect_same_as_full(const Roads& roads, const std::string& body, bool quick_answers) {
  auto quick = roads.quick(body);
  auto full = roads.full(body);
  EXPECT_EQ(quick.has_value(), quick_answers);
  if (quick) {
    ASSERT_TRUE(full) << full.error().text;
    EXPECT_EQ(*quick, *full);
  }
  auto reply = roads.reply(body);
  ASSERT_EQ(reply.has_value(), full.has_value());
  if (reply) EXPECT_EQ(*reply, *full);
  else EXPECT_EQ(reply.error().text, full.error().text);
}
// The container list is the default, so the container tests pass only the body and the
// expectation.
void expect_same_as_full(const std::string& body, bool quick_answers) {
  expect_same_as_full(container_roads, body, quick_answers);
}

TEST(ContainerListQuick, EdgesOfTheOnePassWalk) {
  struct Case {
    const char* name;
    std::string body;
    bool quick_answers;
  };
  // Nested empty arrays inside a skipped member. The quick walk still answers at 200 levels but
  // declines at 300, so its depth limit lies between the two.
  const std::string deep_200 = std::string(200, '[') + std::string(200, ']');
  const std::string deep_300 = std::string(300, '[') + std::string(300, ']');
  const Case cases[] = {
      {"escaped member names", R"([{"\u0049d":"a","N\u0061mes":["\/web"],"St\u0061tus":"up"}])", true},
      {"name whose slashes are escaped", R"([{"Names":["\/\/x\"y\u002f"]}])", true},
      {"name of slashes alone, escaped", R"([{"Names":["\/\u002f"]}])", true},
      {"labels out of order, escaped and repeated keys",
       R"([{"Labels":{"z":"1","\u007a":"2","a":"\u00e9","b\"":"\\","a":"last"}}])", true},
      {"labels whose escaped key sorts first", R"([{"Labels":{"b":"1","\u0061":"2"}}])", true},
      {"text with a NUL escape", R"([{"Status":"a\u0000b","Image":"\b\f\r\t"}])", true},
      {"text with DEL and four-byte UTF-8", "[{\"Status\":\"\x7f \xf0\x9f\x90\xb3 \xe2\x82\xac\"}]", true},
      {"overlong UTF-8", "[{\"Status\":\"\xc0\x80\"}]", false},
      {"UTF-8 of a surrogate", "[{\"X\":\"\xed\xa0\x80\"}]", false},
      {"UTF-8 beyond U+10FFFF", "[{\"X\":\"\xf4\x90\x80\x80\"}]", false},
      {"cut UTF-8 sequence", "[{\"X\":\"\xe2\x82\"}]", false},
      {"lone high surrogate before a quote", R"([{"X":"\ud83d"}])", false},
      {"high surrogate and a non-surrogate", R"([{"X":"\ud83d\u0041"}])", false},
      {"unknown escape", R"([{"X":"\x41"}])", false},
      {"short \\u escape", R"([{"X":"\u12"}])", false},
      {"number too big for a double", R"([{"X":1e400}])", false},
      {"negative number too big for a double", R"([{"X":[-1.5E+309]}])", false},
      {"largest exponent that fits", R"([{"X":1e307,"Y":-0.0,"Z":5e-400}])", true},
      {"integer of 400 digits", "[{\"X\":" + std::string(400, '9') + "}]", false},
      {"integer of 300 digits", "[{\"X\":" + std::string(300, '9') + "}]", true},
      {"bare minus", R"([{"X":-}])", false},
      {"point without digits", R"([{"X":1.}])", false},
      {"exponent without digits", R"([{"X":1e+}])", false},
      {"deep skipped member", "[{\"X\":" + deep_200 + "}]", true},
      {"deeper than the quick walk goes", "[{\"X\":" + deep_300 + "}]", false},
      {"byte order mark", "\xef\xbb\xbf[]", false},
      {"unknown members only", R"([{"Foo":{"a":[1,2,{"b":null}],"c":{}},"Bar":true,"Baz":false}])", true},
      {"port of every member", R"([{"Ports":[{"IP":null,"PrivatePort":80,"PublicPort":null,"Type":"udp","X":[]}]}])",
       true},
      {"escaped port type", R"([{"Ports":[{"PrivatePort":1,"Type":"\u0073ctp"}]}])", true},
      {"port number as a fraction", R"([{"Ports":[{"PrivatePort":80.0}]}])", false},
      {"null member that must be text", R"([{"Image":null,"State":null,"Status":null}])", true},
      {"null among the names", R"([{"Names":[null]}])", false},
      {"null label value", R"([{"Labels":{"a":null}}])", false},
      {"labels that are a list", R"([{"Labels":["a"]}])", false},
      {"record that is a list", R"([["Id"]])", false},
      {"missing comma between records", R"([{}{}])", false},
      {"comma after the last record", R"([{},])", false},
      {"comma after the last member", R"([{"Id":"a",}])", false},
      {"key without colon", R"([{"Id" "a"}])", false},
      {"blanks around everything",
       " \t[ {\r\n\"Names\" : [ \"/a\" , \"/b\" ] , \"Labels\" : { \"k\" : \"v\" } , \"Ports\" : [ ] } ] ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_same_as_full(c.body, c.quick_answers);
  }
}

// Strings are scanned sixteen bytes at a time: put each kind of special byte at every place in
// strings around that width, with the string's end close to the body's end.
TEST(ContainerListQuick, SpecialBytesAtEveryPlaceOfAString) {
  // Each special sequence, with whether the quick walk is expected to answer when it appears
  // inside a text.
  struct Special {
    const char* name;
    std::string text;
    bool quick_answers;
  };
  const Special specials[] = {
      {"escaped quote", "\\\"", true},      {"escaped backslash", "\\\\", true}, {"unicode escape", "\\u00e9", true},
      {"two-byte UTF-8", "\xc3\xa9", true}, {"raw control byte", "\x1f", false}, {"invalid byte", "\xff", false},
  };
  for (const auto& s : specials) {
    // For each length from 0 to 40, every position from 0 to length is tried, 861 places per
    // special. Each place is tried in two bodies: once as Status, and once as a skipped member's
    // value, a label key and a label value at the same time.
    for (std::size_t length = 0; length <= 40; ++length) {
      for (std::size_t at = 0; at <= length; ++at) {
        // at letters come before the special and the rest after it, so at 3 of length 5 gives
        // "aaa", the special, then "bb".
        std::string text = std::string(at, 'a') + s.text + std::string(length - at, 'b');
        SCOPED_TRACE(std::string(s.name) + " at " + std::to_string(at) + " of " + std::to_string(length));
        expect_same_as_full(R"([{"Status":")" + text + R"("}])", s.quick_answers);
        expect_same_as_full(R"([{"X":")" + text + R"(","Labels":{")" + text + R"(":")" + text + R"("}}])",
                            s.quick_answers);
      }
    }
  }
}

// No cut of a real answer is a whole answer: the quick road must step aside at every length.
TEST(ContainerListQuick, EveryCutOfAnAnswerStepsAside) {
  // A realistic record with nested members that the reply skips; the quick walk must answer it
  // whole before any cut is tried.
  const std::string body =
      R"([{"Id":"4f2a","Names":["/demo-web-1"],"Image":"nginx:1.25","Command":"nginx -g 'daemon off;'",)"
      R"("Created":1700000000,"Ports":[{"IP":"0.0.0.0","PrivatePort":80,"PublicPort":8080,"Type":"tcp"}],)"
      R"("Labels":{"com.docker.compose.project":"demo","com.docker.compose.service":"web"},"State":"running",)"
      R"("Status":"Up 2 hours","HostConfig":{"NetworkMode":"demo_default"},"NetworkSettings":{"Networks":)"
      R"({"demo_default":{"IPAMConfig":null,"IPPrefixLen":16,"MacAddress":"02:42:ac:12:00:02"}}},)"
      R"("Mounts":[{"Type":"volume","RW":true,"Propagation":""}]}])";
  expect_same_as_full(body, true);
  // Every prefix, from the empty one up to one byte short, must be declined, and reply must still
  // report the full reader's exact error.
  for (std::size_t cut = 0; cut < body.size(); ++cut) {
    SCOPED_TRACE(cut);
    // A copy of its own, so that a read past the cut is a read past the allocation.
    std::string prefix = body.substr(0, cut);
    expect_same_as_full(prefix, false);
  }
}

// The volume list's own members; the walk over texts, numbers and nesting is the container
// list's, tested above.
TEST(VolumeListQuick, SameReplyOrStepsAside) {
  struct Case {
    const char* name;
    std::string body;
    bool quick_answers;
  };
  // base holds the three plain members every record needs, and one wraps extra members into a
  // single-volume answer.
  const std::string base = R"("Name":"data","Driver":"local","Mountpoint":"/m")";
  auto one = [&](const std::string& members) { return R"({"Volumes":[{)" + base + members + "}]}"; };
  // Repeated members take the last value, and a nested "Volumes" inside another member is ignored.
  // Null and empty scopes are accepted. The walk declines a missing or null Name, a missing
  // Labels, Scope or Options, and a value outside the enumeration or not text. It also declines a
  // record that is no object, a Volumes that is no list or appears twice, and any answer that is
  // not one object.
  const Case cases[] = {
      {"no Volumes", "{}", true},
      {"null lists", R"({"Volumes":null,"Warnings":null})", true},
      {"warnings and members of no interest", R"({"Warnings":["a","b"],"X":{"Volumes":1},"Volumes":[]})", true},
      {"a record of every member",
       one(R"(,"CreatedAt":"2024-01-02T03:04:05Z","Labels":{"z":"1","a":"2"},"Scope":"local","Options":{"o":"v"},)"
           R"("Status":{"a":[1,2]},"UsageData":{"Size":-1,"RefCount":-1})"),
       true},
      {"two records",
       R"({"Volumes":[{)" + base + R"(,"Labels":{},"Scope":"global","Options":null},{)" + base +
           R"(,"Labels":null,"Scope":"","Options":{},"CreatedAt":null}]})",
       true},
      {"null scope", one(R"(,"Labels":{},"Scope":null,"Options":null)"), true},
      {"escaped members and values",
       one(R"(,"L\u0061bels":{"k\u00e9":"\"v\""},"Sc\u006fpe":"gl\u006fbal","Options":null,"CreatedAt":"\/")"), true},
      {"repeated members, last wins",
       one(R"(,"Name":"other","Labels":{"a":"1"},"Labels":{"b":"2"},"Scope":"local","Scope":null,"Options":null,)"
           R"("CreatedAt":"t","CreatedAt":null)"),
       true},
      {"labels with a repeated key", one(R"(,"Labels":{"b":"1","a":"2","b":"3"},"Scope":"local","Options":null)"),
       true},
      {"missing Scope", one(R"(,"Labels":{},"Options":null)"), false},
      {"missing Labels", one(R"(,"Scope":"local","Options":null)"), false},
      {"missing Options", one(R"(,"Labels":{},"Scope":"local")"), false},
      {"missing Name", R"({"Volumes":[{"Driver":"d","Mountpoint":"/m","Labels":{},"Scope":"","Options":null}]})",
       false},
      {"null Name", one(R"(,"Name":null,"Labels":{},"Scope":"","Options":null)"), false},
      {"scope outside the enumeration", one(R"(,"Labels":{},"Scope":"cluster","Options":null)"), false},
      {"option that is no text", one(R"(,"Labels":{},"Scope":"","Options":{"o":1})"), false},
      {"label that is no text", one(R"(,"Labels":{"k":null},"Scope":"","Options":null)"), false},
      {"record that is no object", R"({"Volumes":[null]})", false},
      {"Volumes not a list", R"({"Volumes":{}})", false},
      {"Volumes twice", R"({"Volumes":[],"Volumes":[]})", false},
      {"a warning that is no text", R"({"Warnings":[1]})", false},
      {"an array answer", "[]", false},
      {"trailing text", "{} x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_same_as_full(volume_roads, c.body, c.quick_answers);
  }
}

TEST(VolumeListQuick, EveryCutOfAnAnswerStepsAside) {
  // Two volumes, one with labels and null Options and one with null Labels and Options present,
  // followed by null Warnings.
  const std::string body =
      R"({"Volumes":[{"CreatedAt":"2024-01-02T03:04:05Z","Driver":"local","Labels":{"com.docker.volume.anonymous":""},)"
      R"("Mountpoint":"/var/lib/docker/volumes/4f2a/_data","Name":"4f2a","Options":null,"Scope":"local"},)"
      R"({"Driver":"local","Labels":null,"Mountpoint":"/m","Name":"b","Options":{"type":"tmpfs"},"Scope":"local"}],)"
      R"("Warnings":null})";
  expect_same_as_full(volume_roads, body, true);
  // As for containers, each proper prefix must be declined and reported with the full reader's
  // error.
  for (std::size_t cut = 0; cut < body.size(); ++cut) {
    SCOPED_TRACE(cut);
    std::string prefix = body.substr(0, cut);  // its own allocation, so that a read past the cut is caught
    expect_same_as_full(volume_roads, prefix, false);
  }
}

}  // namespace
}  // namespace vindle::docker
