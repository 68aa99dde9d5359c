/*
 * Checks ProcessedKeysStore, an ordered list of keys, each with a millisecond timestamp and
 * optionally an export outcome, kept as one compact JSON array in a StorageLike under
 * STORAGE_KEY_PROCESSED_EXPORTS. It also checks the session-age helpers that read a record's time.
 * Loading keeps only well-formed, unexpired entries and at most the newest maxKeys. add moves a
 * key to the end with a fresh time and rewrites the array, but entries whose outcome is not yet
 * confirmed are not evicted for room. A ManualClock fixed at kNow drives every expiry, so cases
 * can step to exact millisecond boundaries.
 */
#include "core/sync/processed_keys_store.h"

#include <gtest/gtest.h>

#include "core/app/memory_storage.h"
#include "core/runtime/manual_clock.h"
#include "core/sync/session_age.h"
#include "host/stores/settings_store.h"
#include "tests/support/temp_dir.h"

namespace vx::core {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr std::int64_t kNow = 1714636800000;  // 2024-05-02T08:00:00Z
// Milliseconds per day. The default entry lifetime is 7 * kDay = 604800000, as the defaults case
// checks.
constexpr std::int64_t kDay = 86400000;

// Counts writes and can refuse them, as a full disk would.
class CountingStorage final : public StorageLike {
 public:
  std::optional<std::string> getItem(std::string_view key) const override { return inner.getItem(key); }
  void setItem(std::string_view key, std::string_view value) override {
    // writes counts attempted setItem calls, refused ones included, so a case can tell how many
    // writes add made.
    ++writes;
    if (refuse) throw StorageError("Datenträger voll");
    inner.setItem(key, value);
  }
  // removeItem can be refused too but is not counted in writes.
  void removeItem(std::string_view key) override {
    if (refuse) throw StorageError("Datenträger voll");
    inner.removeItem(key);
  }
  MemoryStorage inner;
  int writes = 0;
  bool refuse = false;
};

// Builds a stored array of count entries named prefix0 upwards, all with the same timestamp, in
// the store's own key and ts form.
std::string entries(int count, std::int64_t ts, const std::string& prefix = "k") {
  Json list = Json::array();
  for (int i = 0; i < count; ++i) list.push_back({{"key", prefix + std::to_string(i)}, {"ts", ts}});
  return list.dump();
}

TEST(ProcessedKeysStore, LoadKeepsValidEntriesOnly) {
  struct Case {
    const char* what;
    std::optional<std::string> stored;
    std::vector<std::string> keys;
  };
  // One second before now, well inside the lifetime, so only the shape of the text decides these
  // cases.
  const std::string fresh = std::to_string(kNow - 1000);
  // Entries with a numeric key, a string ts, a bare string, null or no key are skipped, while an
  // unrecognised outcome does not stop d from loading. Exactly kNow - 7 * kDay is kept and one
  // millisecond older is dropped.
  const std::vector<Case> cases = {
      {"nothing stored", std::nullopt, {}},
      {"empty text", "", {}},
      {"not JSON", "[{\"key\":", {}},
      {"an object instead of a list", R"({"key":"a","ts":)" + fresh + "}", {}},
      {"malformed elements are skipped",
       R"([{"key":"a","ts":)" + fresh + R"(},{"key":7,"ts":)" + fresh + R"(},{"key":"b","ts":"1"},"c",null,)" +
           R"({"ts":)" + fresh + R"(},{"key":"d","ts":)" + fresh + R"(,"outcome":"odd"}])",
       {"a", "d"}},
      {"expired entries are dropped",
       R"([{"key":"old","ts":)" + std::to_string(kNow - 7 * kDay - 1) + R"(},{"key":"edge","ts":)" +
           std::to_string(kNow - 7 * kDay) + "}]",
       {"edge"}},
  };
  for (const auto& c : cases) {
    ManualClock clock(from_unix_millis(kNow));
    MemoryStorage storage;
    // In the nullopt case the item stays absent; every other text is stored verbatim.
    if (c.stored) storage.setItem(STORAGE_KEY_PROCESSED_EXPORTS, *c.stored);
    ProcessedKeysStore store(&storage, clock);
    EXPECT_EQ(store.getKeys(), c.keys) << c.what;
    // Loading never rewrites what is stored.
    EXPECT_EQ(storage.getItem(STORAGE_KEY_PROCESSED_EXPORTS), c.stored) << c.what;
  }
}

TEST(ProcessedKeysStore, AListOf250LoadsAsItsNewest200) {
  ManualClock clock(from_unix_millis(kNow));
  MemoryStorage storage;
  // All 250 entries share one timestamp, so array order decides. The first 50, k0 to k49, are
  // dropped and k50 to k249 remain.
  storage.setItem(STORAGE_KEY_PROCESSED_EXPORTS, entries(250, kNow - 5000));
  ProcessedKeysStore store(&storage, clock);
  auto keys = store.getKeys();
  ASSERT_EQ(keys.size(), 200u);
  EXPECT_EQ(keys.front(), "k50");
  EXPECT_EQ(keys.back(), "k249");
  EXPECT_FALSE(store.has("k49"));
  EXPECT_TRUE(store.has("k50"));
}

TEST(ProcessedKeysStore, EntriesLiveSevenDaysFromTheirLastAdd) {
  ManualClock clock(from_unix_millis(kNow));
  MemoryStorage storage;
  ProcessedKeysStore store(&storage, clock);
  store.add("s1");
  // At exactly 7 * kDay after the add the entry still counts. One millisecond later both has and
  // getKeys drop it, with no reload in between.
  clock.advance(std::chrono::milliseconds(7 * kDay));
  EXPECT_TRUE(store.has("s1")) << "exactly seven days old";
  clock.advance(1ms);
  EXPECT_FALSE(store.has("s1"));
  EXPECT_TRUE(store.getKeys().empty());

  // Adding again renews the time; an entry from a clock that was ahead stays until its own
  // time plus seven days.
  store.add("s2");
  clock.advance(std::chrono::milliseconds(6 * kDay));
  // Re-adding s2 after 6 days renews its time, so 12 days after the first add it is only 6 days
  // old and still present.
  store.add("s2");
  clock.advance(std::chrono::milliseconds(6 * kDay));
  EXPECT_TRUE(store.has("s2"));
  // An entry timed 3 days ahead of the clock is written directly. It lives until its own time plus
  // 7 days, 10 days from now, and one millisecond more ends it.
  storage.setItem(STORAGE_KEY_PROCESSED_EXPORTS,
                  Json::array({{{"key", "future"}, {"ts", unix_millis(clock.now()) + 3 * kDay}}}).dump());
  ProcessedKeysStore later(&storage, clock);
  clock.advance(std::chrono::milliseconds(10 * kDay));
  EXPECT_TRUE(later.has("future"));
  clock.advance(1ms);
  EXPECT_FALSE(later.has("future"));
}

TEST(ProcessedKeysStore, AddMovesAKeyToTheEndAndKeepsTheNewest200) {
  ManualClock clock(from_unix_millis(kNow));
  MemoryStorage storage;
  ProcessedKeysStore store(&storage, clock);
  // This fills the list to 200. Re-adding k0 5 ms later moves it to the end with the later time
  // and without duplicating it.
  for (int i = 0; i < 200; ++i) store.add("k" + std::to_string(i));
  clock.advance(5ms);
  store.add("k0");
  auto keys = store.getKeys();
  ASSERT_EQ(keys.size(), 200u);
  EXPECT_EQ(keys.front(), "k1");
  EXPECT_EQ(keys.back(), "k0");
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "k0"), 1);
  store.add("k200");  // the 201st distinct key pushes out the oldest
  EXPECT_FALSE(store.has("k1"));
  EXPECT_TRUE(store.has("k200"));
  EXPECT_EQ(store.getKeys().size(), 200u);

  // The stored form: oldest first, "key" then "ts", no white space; a new store sees it all.
  auto stored = storage.getItem(STORAGE_KEY_PROCESSED_EXPORTS);
  ASSERT_TRUE(stored);
  // k0 and k200 were added at kNow + 5, so the stored array runs from k2 at kNow to k200 at kNow +
  // 5. Each ts is its entry's last add time in Unix milliseconds.
  EXPECT_TRUE(stored->starts_with(R"([{"key":"k2","ts":1714636800000},{"key":"k3",)")) << *stored;
  EXPECT_EQ(stored->find(' '), std::string::npos);
  EXPECT_TRUE(stored->ends_with(R"(},{"key":"k200","ts":1714636800005}])")) << *stored;
  ProcessedKeysStore reloaded(&storage, clock);
  EXPECT_EQ(reloaded.getKeys(), store.getKeys());
}

TEST(ProcessedKeysStore, EmptyKeysAndStorageFailures) {
  ManualClock clock(from_unix_millis(kNow));
  CountingStorage storage;
  ProcessedKeysStore store(&storage, clock);
  // An empty key is ignored outright: no entry and no write.
  store.add("");
  EXPECT_EQ(storage.writes, 0);
  EXPECT_FALSE(store.has(""));

  // Two keys, one write; a refused write keeps the keys for the life of the object.
  store.add({"s1_2024-05-02T08:00:00.000Z_", "s1"});
  EXPECT_EQ(storage.writes, 1);
  storage.refuse = true;
  store.add("s2");
  EXPECT_TRUE(store.has("s2"));
  // A fresh store over the same storage does not see s2, so the refused write changed only memory.
  EXPECT_FALSE(ProcessedKeysStore(&storage, clock).has("s2"));
  store.clear();  // refused as well, and ignored
  // clear empties memory even though the removal was refused.
  EXPECT_TRUE(store.getKeys().empty());
  storage.refuse = false;
  store.clear();
  // Once storage accepts, clear removes the item instead of writing an empty array.
  EXPECT_FALSE(storage.getItem(STORAGE_KEY_PROCESSED_EXPORTS));

  // Without a storage everything lives in memory.
  ProcessedKeysStore memoryOnly(nullptr, clock);
  memoryOnly.add("s3");
  EXPECT_TRUE(memoryOnly.has("s3"));
}

TEST(ProcessedKeysStore, SettingsFallBackToTheirDefaults) {
  ManualClock clock(from_unix_millis(kNow));
  MemoryStorage storage;
  // An empty key and zero max and ttl select the defaults: the standard key, 200 keys and 7 days
  // in milliseconds.
  ProcessedKeysStore defaults(&storage, clock, {"", 0, 0});
  EXPECT_EQ(defaults.storageKey(), STORAGE_KEY_PROCESSED_EXPORTS);
  EXPECT_EQ(defaults.maxKeys(), 200u);
  EXPECT_EQ(defaults.ttlMs(), 604800000);
  // A limit of 2 keeps b and c after a, b, c were added. After 1001 ms all are past the 1000 ms
  // lifetime. Writes go only to other_key.
  ProcessedKeysStore small(&storage, clock, {"other_key", 2, 1000});
  small.add("a");
  small.add("b");
  small.add("c");
  EXPECT_EQ(small.getKeys(), (std::vector<std::string>{"b", "c"}));
  clock.advance(1001ms);
  EXPECT_TRUE(small.getKeys().empty());
  EXPECT_TRUE(storage.getItem("other_key"));
  EXPECT_FALSE(storage.getItem(STORAGE_KEY_PROCESSED_EXPORTS));
}

TEST(ProcessedKeysStore, OutcomesAreKeptUntilTheCloudConfirmsThem) {
  ManualClock clock(from_unix_millis(kNow));
  MemoryStorage storage;
  ProcessedKeysStore store(&storage, clock);
  // Outcomes ride on a two-key add. The stored JSON puts the outcome on the s1 entry as status
  // plus exportedCodes.
  store.add({"s1_e", "s1"}, ExportOutcome::synced({"EKG", "m"}));
  store.add({"s2_e", "s2"}, ExportOutcome::failed("file_write_error"));
  store.add({"s3_e", "s3"});

  ProcessedKeysStore reloaded(&storage, clock);
  // A pending outcome is found through either key of its add, so s1 and s2_e both answer. s3 was
  // added without one.
  EXPECT_EQ(reloaded.pendingOutcome("s1"), ExportOutcome::synced({"EKG", "m"}));
  EXPECT_EQ(reloaded.pendingOutcome("s2_e"), ExportOutcome::failed("file_write_error"));
  EXPECT_FALSE(reloaded.pendingOutcome("s3"));
  EXPECT_NE(storage.getItem(STORAGE_KEY_PROCESSED_EXPORTS)
                ->find(R"({"key":"s1","ts":1714636800000,"outcome":{"status":"synced","exportedCodes":["EKG","m"]}})"),
            std::string::npos);

  // confirmOutcome clears the outcome and persists that, but s1 stays processed and s2's outcome
  // is untouched.
  reloaded.confirmOutcome({"s1_e", "s1"});
  EXPECT_FALSE(reloaded.pendingOutcome("s1"));
  EXPECT_TRUE(reloaded.has("s1"));
  EXPECT_FALSE(ProcessedKeysStore(&storage, clock).pendingOutcome("s1_e"));
  EXPECT_TRUE(ProcessedKeysStore(&storage, clock).pendingOutcome("s2"));
}

// More finished exports than the store holds while the cloud takes none of their status
// updates: the entries still to report are not dropped for room, or the next poll would export
// those sessions again (300 sessions with lost updates did, in the reliability suite).
TEST(ProcessedKeysStore, EntriesStillToReportAreNotDroppedForRoom) {
  ManualClock clock(from_unix_millis(kNow));
  MemoryStorage storage;
  // A limit of 2, and ttl 0 means the default lifetime.
  ProcessedKeysStore store(&storage, clock, {"", 2, 0});
  store.add("pending", ExportOutcome::synced({"EKG"}));
  for (const char* key : {"b", "c", "x"}) store.add(key);
  // pending has an unconfirmed outcome and sits outside the limit. Of the settled b, c and x, only
  // the newest two stay, and a reload gives the same list.
  EXPECT_EQ(store.getKeys(), (std::vector<std::string>{"pending", "c", "x"})) << "only settled entries count";
  EXPECT_EQ(ProcessedKeysStore(&storage, clock, {"", 2, 0}).getKeys(), (std::vector<std::string>{"pending", "c", "x"}));
  // A failed outcome is pending too, so d joins without evicting anything.
  store.add("d", ExportOutcome::failed("file_write_error"));
  EXPECT_EQ(store.getKeys(), (std::vector<std::string>{"pending", "c", "x", "d"}));

  store.confirmOutcome({"pending"});
  store.add("f");
  // Once confirmed, pending counts as settled. With f added, the settled pending, c, x and f
  // shrink to x and f, and d stays in its place.
  EXPECT_EQ(store.getKeys(), (std::vector<std::string>{"x", "d", "f"}));
  // Their lifetime still ends them.
  clock.advance(std::chrono::milliseconds(8 * kDay));
  EXPECT_EQ(store.getKeys(), std::vector<std::string>{});
}

TEST(ProcessedKeysStore, TheListSurvivesARestartInTheSettingsFile) {
  ManualClock clock(from_unix_millis(kNow));
  test::TempDir dir;
  {
    // The list shares the settings file with other settings. It is stored there as a JSON string
    // holding the array, and the other setting survives the reload.
    host::SettingsStore settings(dir / "settings.json");
    settings.setItem("pvs_gdtOutDir", "/srv/gdt/out");
    ProcessedKeysStore store(&settings, clock);
    store.add({"s1_2024-05-02T07:00:00.000Z_", "s1"}, ExportOutcome::synced({"EKG"}));
  }
  host::SettingsStore settings(dir / "settings.json");
  ProcessedKeysStore store(&settings, clock);
  EXPECT_EQ(store.getKeys(), (std::vector<std::string>{"s1_2024-05-02T07:00:00.000Z_", "s1"}));
  EXPECT_EQ(store.pendingOutcome("s1"), ExportOutcome::synced({"EKG"}));
  EXPECT_EQ(settings.getItem("pvs_gdtOutDir"), "/srv/gdt/out");
  Json file = Json::parse(test::read_file(dir / "settings.json"));
  EXPECT_TRUE(Json::parse(file[STORAGE_KEY_PROCESSED_EXPORTS].get<std::string>()).is_array());
}

TEST(SessionAge, TimeSourcesAndTheirOrder) {
  // The clock's 2h offset puts local time two hours ahead of UTC, so a zoneless 10:00 equals kNow.
  ManualClock clock(from_unix_millis(kNow), 2h);
  struct Case {
    const char* what;
    Json record;
    std::optional<std::int64_t> ms;
  };
  // Numbers up to and including 1e11 are seconds and larger ones milliseconds. A date alone is UTC
  // midnight, 8 hours before kNow. exportTimestamp, updatedAt and createdAt are tried in that
  // order. Empty strings, 0 and null are skipped, but an unreadable or wrongly typed value, or a
  // negative number, ends the search with no result.
  const std::vector<Case> cases = {
      {"seconds", {{"exportTimestamp", 1714636800}}, kNow},
      {"milliseconds", {{"exportTimestamp", 1714636800000}}, kNow},
      {"1e11 itself is seconds", {{"exportTimestamp", 100000000000}}, 100000000000000},
      {"fractional seconds", {{"exportTimestamp", 1714636800.5}}, kNow + 500},
      {"ISO with zone", {{"exportTimestamp", "2024-05-02T10:00:00+02:00"}}, kNow},
      {"date alone is midnight UTC", {{"exportTimestamp", "2024-05-02"}}, kNow - 8 * 3600000},
      {"date-time without zone is local", {{"exportTimestamp", "2024-05-02T10:00:00"}}, kNow},
      {"empty export time falls to updatedAt",
       {{"exportTimestamp", ""}, {"updatedAt", "2024-05-01T08:00:00.000Z"}},
       kNow - kDay},
      {"0 and null have no value",
       {{"exportTimestamp", 0}, {"updatedAt", nullptr}, {"createdAt", "2024-04-30T08:00:00.000Z"}},
       kNow - 2 * kDay},
      {"an unreadable first value ends the search",
       {{"exportTimestamp", "gestern"}, {"updatedAt", "2024-05-01T08:00:00.000Z"}},
       std::nullopt},
      {"a value of another kind is unreadable", {{"exportTimestamp", true}, {"createdAt", "2024-05-01"}}, std::nullopt},
      {"negative", {{"exportTimestamp", -5}}, std::nullopt},
      {"no time at all", {{"sessionId", "s1"}}, std::nullopt},
      {"no record", nullptr, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(getSessionTimestampMs(c.record, clock), c.ms) << c.what;
}

TEST(SessionAge, LimitsAreExclusive) {
  ManualClock clock(from_unix_millis(kNow));
  auto at = [](std::int64_t ms) { return Json{{"exportTimestamp", ms}}; };
  // Both limits are exclusive: exactly 24 hours or 7 days old is not yet older, and one
  // millisecond more is.
  EXPECT_FALSE(isSessionOlderThan24h(at(kNow - kDay), kNow, clock));
  EXPECT_TRUE(isSessionOlderThan24h(at(kNow - kDay - 1), kNow, clock));
  EXPECT_FALSE(isSessionStale(at(kNow - 7 * kDay), clock));
  EXPECT_TRUE(isSessionStale(at(kNow - 7 * kDay - 1), clock));
  // The longer overload takes the limit in milliseconds and now explicitly: 1001 ms old against a
  // limit of 1000 is stale.
  EXPECT_TRUE(isSessionStale(at(kNow - 1001), 1000, kNow, clock));
  // The future and no time are young.
  EXPECT_FALSE(isSessionOlderThan24h(at(kNow + 9 * kDay), clock));
  EXPECT_FALSE(isSessionStale(at(kNow + 9 * kDay), clock));
  EXPECT_FALSE(isSessionStale(Json::object(), clock));
  EXPECT_FALSE(isSessionOlderThan24h(nullptr, clock));
}

}  // namespace
}  // namespace vx::core
