// track_test.cpp - the sync player (lookup, file loading, names) and the embedded timeline
// data checked against the published table of the 32 tracks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/core_embed.h"
#include "core/core_track.h"

namespace {

// ---------------------------------------------------------------------------------------------
// A track file built in memory, served through test callbacks.

struct test_key {
    // Rows are signed 32-bit and may be negative; the tests use the full span from INT32_MIN to
    // INT32_MAX.
    int32_t row;
    float value;
    // Shape of the segment that starts at this key: 0 step, 1 linear, 2 smooth, 3 ramp. The last
    // key starts no segment, so its type has no effect on a lookup.
    int8_t type;
};

// Serialises keys as a little-endian count followed by 9 bytes per key: row, value bits, type. Two
// keys give 4 + 2 * 9 = 22 bytes. Order and types are written unchecked, so tests can build
// unsorted files and unknown types.
std::vector<unsigned char> file_bytes(const std::vector<test_key>& keys) {
    std::vector<unsigned char> b;
    auto put32 = [&](uint32_t u) {
        // Shifting out the low byte first fixes the byte order whatever the host's own order is.
        for (int i = 0; i < 4; ++i) b.push_back((unsigned char)(u >> (8 * i)));
    };
    put32((uint32_t)keys.size());
    for (const test_key& k : keys) {
        uint32_t bits;
        // The float's bit pattern is copied, not converted, so the value survives the round trip
        // exactly.
        std::memcpy(&bits, &k.value, 4);
        put32((uint32_t)k.row);
        put32(bits);
        b.push_back((unsigned char)k.type);
    }
    return b;
}

struct mem_file {
    std::vector<unsigned char> bytes;
    size_t pos;
};
// The one file behind every mem_open, whatever path is asked for. Only one stream can be read at a
// time, because the position lives here too.
mem_file served;
std::string last_path;

// Opening never fails: it records the path for the name tests and rewinds, so each load reads from
// the first byte.
void* mem_open(const char* path, const char*) {
    last_path = path;
    served.pos = 0;
    return &served;
}
// Returns a count of bytes, not of elements as fread does; near the end it copies what is left.
// With 3 bytes left, a request for one element of 4 returns 3.
size_t mem_read(void* dst, size_t size, size_t n, void* stream) {
    mem_file* f = (mem_file*)stream;
    size_t want = size * n, left = f->bytes.size() - f->pos;
    size_t c = want < left ? want : left;
    std::memcpy(dst, f->bytes.data() + f->pos, c);
    f->pos += c;
    return c;
}
// Nothing to release, since the stream is the static served object.
int mem_close(void*) { return 0; }
const sync_io_cb mem_io = {mem_open, mem_read, mem_close};

// A track loaded from the given bytes on a fresh device (freed with the fixture).
struct loaded {
    sync_device* device;
    const sync_track* track;
    explicit loaded(const std::vector<unsigned char>& bytes, const char* name = "t") {
        // The bytes and the callbacks must be in place before sync_get_track, because that call
        // does the loading.
        served.bytes = bytes;
        device = sync_create_device("sync");
        sync_set_io_cb(device, &mem_io);
        track = sync_get_track(device, name);
    }
    ~loaded() { sync_destroy_device(device); }
};

// ---------------------------------------------------------------------------------------------
// Lookup.

TEST(TrackLookup, InterpolationTable) {
    // One segment from value 0 at row 0 to value 10 at row 4, in each type; a third key keeps
    // the segment away from the track's end.
    struct row_case {
        // Type of the first key, which governs the whole segment from row 0 to row 4.
        int8_t type;
        double row;
        double expected;
    };
    // At row 1, t = 1 / 4: linear gives 10 * 0.25 = 2.5, smooth 10 * t * t * (3 - 2t) = 1.5625,
    // ramp 10 * t * t = 0.625, and step stays at 0. At row 4 the second key takes over, so even
    // the unknown type 9 reads 10 there.
    const row_case cases[] = {
        {1, 1.0, 2.5},     {1, 1.25, 3.125}, {2, 1.0, 1.5625}, {3, 1.0, 0.625},
        {0, 3.999, 0.0},   {0, 1.0, 0.0},    {1, 0.0, 0.0},    {2, 0.0, 0.0},
        {3, 0.0, 0.0},     {0, 0.0, 0.0},    {1, 4.0, 10.0},   {2, 4.0, 10.0},
        {3, 4.0, 10.0},    {0, 4.0, 10.0},   {1, -3.0, 0.0},   {2, 100.0, -2.0},
        {9, 4.0, 10.0},
    };
    for (const row_case& c : cases) {
        loaded t(file_bytes({{0, 0.0f, c.type}, {4, 10.0f, 1}, {8, -2.0f, 0}}));
        // A keyless track reads 0 everywhere, which would satisfy the rows that expect 0, so the
        // load is checked first.
        ASSERT_EQ(sync_track_key_count(t.track), 3);
        EXPECT_DOUBLE_EQ(sync_get_val(t.track, c.row), c.expected)
            << "type " << (int)c.type << " row " << c.row;
    }
}

// Type 9 reads 0 from its own key's row on, although that key holds 5. The next segment is
// unaffected: row 6 is halfway from 10 to 2, which is 6.
TEST(TrackLookup, UnknownTypeReadsZeroForItsSegment) {
    loaded t(file_bytes({{0, 5.0f, 9}, {4, 10.0f, 1}, {8, 2.0f, 0}}));
    EXPECT_EQ(sync_get_val(t.track, 0.0), 0.0);
    EXPECT_EQ(sync_get_val(t.track, 3.5), 0.0);
    EXPECT_EQ(sync_get_val(t.track, 6.0), 6.0);
}

TEST(TrackLookup, HoldsFirstValueBeforeAndLastValueAfter) {
    loaded t(file_bytes({{256, 7.5f, 1}, {300, -1.0f, 2}}));
    EXPECT_EQ(sync_get_val(t.track, 0.0), 7.5);
    EXPECT_EQ(sync_get_val(t.track, 255.999), 7.5);
    EXPECT_EQ(sync_get_val(t.track, 300.0), -1.0);
    EXPECT_EQ(sync_get_val(t.track, 1e9), -1.0);
    // NaN compares false with every row, so it needs a defined result of its own: the first value.
    EXPECT_EQ(sync_get_val(t.track, NAN), 7.5);
    // The fractional row itself enters t: (278.5 - 256) / 44.
    EXPECT_DOUBLE_EQ(sync_get_val(t.track, 278.5), 7.5 + (-8.5) * (22.5 / 44.0));
}

// INT32_MAX - INT32_MIN does not fit a signed 32-bit integer, so this holds only if the row
// distance is computed in a wider or unsigned type.
TEST(TrackLookup, SegmentSpanningTheWholeRowRange) {
    // The two rows lie 2^32 - 1 apart: row 0 is 2^31 / (2^32 - 1) of the way, a hair past half.
    loaded t(file_bytes({{INT32_MIN, 0.0f, 1}, {INT32_MAX, 10.0f, 0}}));
    ASSERT_EQ(sync_track_key_count(t.track), 2);
    EXPECT_DOUBLE_EQ(sync_get_val(t.track, 0.0), 10.0 * 2147483648.0 / 4294967295.0);
}

TEST(TrackLookup, DifferenceOfValuesIsSinglePrecision) {
    // 1e8 - 0.1 rounds to 1e8 in single precision; in double it would keep the 0.1.
    loaded t(file_bytes({{0, 0.1f, 1}, {2, 1e8f, 0}, {3, 0.0f, 0}}));
    // The lookup is expected to subtract in float and then interpolate in double; the next line
    // repeats that for row 1, halfway between rows 0 and 2.
    float diff = 1e8f - 0.1f;
    double single = (double)0.1f + (double)diff * 0.5;
    // Guards the test itself: the two formulas differ by about 0.05 here, and if they agreed the
    // final comparison would prove nothing.
    ASSERT_NE(single, (double)0.1f + (1e8 - (double)0.1f) * 0.5);
    EXPECT_EQ(sync_get_val(t.track, 1.0), single);
}

// ---------------------------------------------------------------------------------------------
// Loading and names.

TEST(TrackLoad, BadBytesGiveAKeylessTrack) {
    // Each bad file below is this valid 22-byte file with one defect, apart from the unsorted one,
    // which is built separately.
    std::vector<unsigned char> good = file_bytes({{0, 1.0f, 0}, {4, 2.0f, 0}});
    // Drops only the last key's type byte, so the count promises one byte more than the file has.
    std::vector<unsigned char> truncated(good.begin(), good.end() - 1);
    std::vector<unsigned char> negative = good;
    // Byte 3 is the top byte of the little-endian count, so 0x80 sets its sign bit.
    negative[3] = 0x80;  // count becomes negative
    std::vector<unsigned char> huge = good;
    huge[3] = 0x7f;  // a count far beyond the bytes that follow
    // Equal rows count as unsorted: rows must rise strictly, otherwise a segment could have length
    // 0.
    std::vector<unsigned char> unsorted = file_bytes({{4, 1.0f, 0}, {4, 2.0f, 0}});
    const std::vector<unsigned char>* bad[] = {&truncated, &negative, &huge, &unsorted};
    for (const auto* bytes : bad) {
        loaded t(*bytes);
        // A rejected file still yields a usable track with no keys, so callers need no null check
        // after a failed load.
        ASSERT_NE(t.track, nullptr);
        EXPECT_EQ(sync_track_key_count(t.track), 0);
        EXPECT_EQ(sync_get_val(t.track, 2.0), 0.0);
    }
    // The undamaged bytes load, which ties the rejections above to the defects.
    loaded ok(good);
    EXPECT_EQ(sync_track_key_count(ok.track), 2);
}

TEST(TrackNames, PathEncoding) {
    struct name_case {
        const char* name;
        const char* path;
    };
    // Letters, digits, dot, underscore and slash pass through; the colon, the space and the byte
    // 0xE9 become a dash and two upper-case hex digits. The last case also shows that a char which
    // may be negative is encoded as one unsigned byte.
    const name_case cases[] = {
        {"cam:x", "sync_cam-3Ax.track"},
        {"bg.index", "sync_bg.index.track"},
        {"post:vignette", "sync_post-3Avignette.track"},
        {"a b/c_D9", "sync_a-20b/c_D9.track"},
        {"\xe9", "sync_-E9.track"},
    };
    for (const name_case& c : cases) {
        char out[128];
        ASSERT_TRUE(sync_track_path("sync", c.name, out, sizeof out));
        EXPECT_STREQ(out, c.path);
    }
    // The full path has 18 characters and needs 19 bytes with its terminator. When it does not
    // fit, the result is an empty string, not a shortened path that could name another file.
    char small[12];
    EXPECT_FALSE(sync_track_path("sync", "cam:x", small, sizeof small));
    EXPECT_STREQ(small, "");
}

TEST(TrackNames, DeviceAsksForTheEncodedNameOnce) {
    loaded t(file_bytes({{0, 3.0f, 0}}), "cam:at.y");
    EXPECT_EQ(last_path, "sync_cam-3Aat.y.track");
    // Emptied so that any further open would show up as a new path.
    last_path.clear();
    EXPECT_EQ(sync_get_track(t.device, "cam:at.y"), t.track);
    EXPECT_EQ(last_path, "");  // loaded once, found by name afterwards
}

TEST(TrackNames, EmbeddedFilesMatchAfterDashToUnderscore) {
    // The player asks with a dash, while the embedded file is named sync_cam_3Ax.track; track_open
    // bridges the two.
    void* s = track_open("sync_cam-3Ax.track", "rb");
    ASSERT_NE(s, nullptr);
    unsigned char count[4] = {};
    EXPECT_EQ(track_read(count, 4, 1, s), 4u);
    // The low two bytes of the key count, enough for the 107 keys that the table gives for cam:x.
    EXPECT_EQ(count[0] | count[1] << 8, 107);
    EXPECT_EQ(track_close(s), 0);

    // Only the whole encoded path matches: a wrong extension, a raw colon, a missing prefix, an
    // empty path and a bare prefix all give null.
    const char* misses[] = {"sync_cam-3Ax.trak", "sync_cam:x.track", "cam_3Ax.track", "", "sync-"};
    for (const char* path : misses) EXPECT_EQ(track_open(path, "rb"), nullptr) << path;
}

TEST(TrackNames, UnknownNamesReadZero) {
    sync_device* d = sync_create_device("sync");
    // The callbacks must be installed before the first sync_get_track, which is when a track is
    // loaded.
    track_io_install(d);
    // Near misses of cam:x: names are matched exactly, including case, punctuation and trailing
    // spaces.
    const char* unknown[] = {"cam:w", "CAM:X", "cam-x", "cam:x ", ""};
    for (const char* name : unknown) {
        const sync_track* t = sync_get_track(d, name);
        ASSERT_NE(t, nullptr) << name;
        EXPECT_EQ(sync_track_key_count(t), 0) << name;
        for (double row : {0.0, 256.0, 1259.0}) EXPECT_EQ(sync_get_val(t, row), 0.0) << name;
    }
    // A known name on the same device does load, so the zeros above do not come from a device that
    // finds nothing.
    EXPECT_EQ(sync_track_key_count(sync_get_track(d, "cam:x")), 107);
    sync_destroy_device(d);
    EXPECT_EQ(sync_get_val(nullptr, 5.0), 0.0);
}

TEST(TrackRead, CopiesAtMostWhatIsLeft) {
    const unsigned char bytes[5] = {1, 2, 3, 4, 5};
    track_stream s = {5, 0, bytes};
    unsigned char dst[8];
    // The filler makes any write past the five source bytes visible in the final comparison.
    std::memset(dst, 0xAA, sizeof dst);
    EXPECT_EQ(track_read(dst, 1, 3, &s), 3u);
    EXPECT_EQ(track_read(dst + 3, 4, 2, &s), 2u);  // a byte count: 2 bytes of the 8 asked
    EXPECT_EQ(track_read(dst + 5, 1, 1, &s), 0u);
    const unsigned char expected[8] = {1, 2, 3, 4, 5, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(std::memcmp(dst, expected, 8), 0);
}

// ---------------------------------------------------------------------------------------------
// The embedded timeline against the table of the 32 tracks.

struct table_row {
    const char* name;
    // Name as embedded, with an underscore where the encoded path has a dash.
    const char* file;
    int keys;
    int first_row, last_row;
    // Extremes over the stored key values, compared exactly as floats.
    float min_value, max_value;
    const char* types;  // letters of the types present: s step, l linear, m smooth, r ramp
};

// Rows must stand in the order of the track constants, because tests index this table,
// track_names, track_file_names and tracks with the same number.
const table_row table[track_count] = {
    {"bg.index", "sync_bg.index.track", 116, 0, 1136, -5, 10.5f, "s"},
    {"cam:at.x", "sync_cam_3Aat.x.track", 56, 256, 1248, -30, 30, "slmr"},
    {"cam:at.y", "sync_cam_3Aat.y.track", 63, 256, 1248, -108, 231.2f, "slmr"},
    {"cam:at.z", "sync_cam_3Aat.z.track", 56, 256, 1248, -130, 136.5f, "slmr"},
    {"cam:dist", "sync_cam_3Adist.track", 53, 256, 1248, 0, 350, "slm"},
    {"cam:fov", "sync_cam_3Afov.track", 56, 304, 1248, 30, 112.6f, "slmr"},
    {"cam:index", "sync_cam_3Aindex.track", 48, 256, 1248, 0, 4, "s"},
    {"cam:roll", "sync_cam_3Aroll.track", 47, 256, 1248, -30, 20, "slmr"},
    {"cam:x", "sync_cam_3Ax.track", 107, 256, 1248, -231, 1820, "slmr"},
    {"cam:y", "sync_cam_3Ay.track", 79, 256, 1248, -150, 300, "slmr"},
    {"cam:z", "sync_cam_3Az.track", 54, 256, 1248, -130, 400, "slmr"},
    {"img0:alpha", "sync_img0_3Aalpha.track", 56, 0, 1252, 0, 1, "slmr"},
    {"img0:angle", "sync_img0_3Aangle.track", 32, 0, 1248, -150, 15, "s"},
    {"img0:index", "sync_img0_3Aindex.track", 12, 0, 1248, -1, 11, "s"},
    {"img0:mode", "sync_img0_3Amode.track", 136, 0, 904, 0, 5, "s"},
    {"img0:scale", "sync_img0_3Ascale.track", 159, 0, 911, 0.0625f, 4, "smr"},
    {"img0:x", "sync_img0_3Ax.track", 17, 0, 911, -0.7f, 0, "sm"},
    {"img0:y", "sync_img0_3Ay.track", 18, 0, 911, -0.4f, 0.4f, "smr"},
    {"img1:alpha", "sync_img1_3Aalpha.track", 15, 0, 1252, 0, 1, "slm"},
    {"img1:angle", "sync_img1_3Aangle.track", 6, 0, 1248, 0, 0, "s"},
    {"img1:index", "sync_img1_3Aindex.track", 6, 0, 1248, 0, 9, "s"},
    {"img1:mode", "sync_img1_3Amode.track", 7, 0, 1259, 0, 5, "s"},
    {"img1:scale", "sync_img1_3Ascale.track", 8, 0, 1259, 0, 2.5f, "sm"},
    {"img1:x", "sync_img1_3Ax.track", 6, 0, 1248, 0, 0, "s"},
    {"img1:y", "sync_img1_3Ay.track", 6, 0, 1248, 0, 0, "s"},
    {"light", "sync_light.track", 23, 256, 1184, 0, 6, "s"},
    {"param", "sync_param.track", 119, 0, 1136, -1, 15.1f, "slm"},
    {"part", "sync_part.track", 53, 0, 1136, 0, 2, "s"},
    {"post:glow", "sync_post_3Aglow.track", 80, 0, 1136, 0.4f, 2, "slmr"},
    {"post:vignette", "sync_post_3Avignette.track", 15, 0, 1136, 0.5f, 1.3f, "slm"},
    {"sim:shuffle", "sync_sim_3Ashuffle.track", 39, 0, 1232, -1, 10, "s"},
    {"sim:speed", "sync_sim_3Aspeed.track", 17, 0, 992, 0.0001f, 2, "slm"},
};

// The keys of an embedded file, decoded here independently of the player.
std::vector<test_key> embedded_keys(const char* file, uint32_t* size_out) {
    std::string name = std::string("tracks/") + file;
    uint32_t size = 0;
    const unsigned char* b = embed_find(name.c_str(), &size);
    *size_out = size;
    std::vector<test_key> keys;
    // A missing or malformed file returns no keys, which the callers see as a wrong key count; the
    // size is reported either way.
    if (!b || size < 4) return keys;
    auto i32 = [&](uint32_t at) {
        // The top byte is widened to unsigned before the shift, since shifting it as an int could
        // reach the sign bit.
        uint32_t u = b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
        int32_t v;
        std::memcpy(&v, &u, 4);
        return v;
    };
    int32_t n = i32(0);
    // The size must match the count exactly, with no trailing bytes: 107 keys need 4 + 9 * 107 =
    // 967.
    if (n < 0 || size != 4u + 9u * (uint32_t)n) return keys;
    for (int32_t k = 0; k < n; ++k) {
        test_key key;
        // Key k starts at 4 + 9k, with its value 4 bytes and its type 8 bytes further on. For k =
        // 1 these are offsets 13, 17 and 21.
        key.row = i32(4 + 9 * k);
        int32_t bits = i32(8 + 9 * k);
        std::memcpy(&key.value, &bits, 4);
        key.type = (int8_t)b[12 + 9 * k];
        keys.push_back(key);
    }
    return keys;
}

TEST(TimelineData, EveryFileMatchesTheTable) {
    uint32_t total = 0;
    for (int i = 0; i < track_count; ++i) {
        const table_row& t = table[i];
        SCOPED_TRACE(t.name);
        EXPECT_STREQ(track_names[i], t.name);
        EXPECT_STREQ(track_file_names[i], t.file);
        uint32_t size = 0;
        std::vector<test_key> keys = embedded_keys(t.file, &size);
        total += size;
        // Fatal, because front(), back() and keys[0] below need at least one key.
        ASSERT_EQ((int)keys.size(), t.keys) << "file size " << size;
        EXPECT_EQ(keys.front().row, t.first_row);
        EXPECT_EQ(keys.back().row, t.last_row);
        float lo = keys[0].value, hi = keys[0].value;
        std::set<char> types;
        for (size_t k = 0; k < keys.size(); ++k) {
            if (k > 0) {
                EXPECT_GT(keys[k].row, keys[k - 1].row);
            }
            lo = std::fmin(lo, keys[k].value);
            hi = std::fmax(hi, keys[k].value);
            // Also fatal: the type is used as an index into the four letters on the next line.
            ASSERT_TRUE(keys[k].type >= 0 && keys[k].type <= 3);
            types.insert("slmr"[keys[k].type]);
        }
        EXPECT_EQ(lo, t.min_value);
        EXPECT_EQ(hi, t.max_value);
        // Compared as sets, so the order of letters in the table does not matter, but a missing or
        // an extra type fails.
        std::set<char> expected(t.types, t.types + std::strlen(t.types));
        EXPECT_EQ(types, expected);
    }
    // 32 counts of 4 bytes plus 1565 keys of 9 bytes: 128 + 14085 = 14213.
    EXPECT_EQ(total, 14213u);
}

// The timeline as the frame loop sees it: through track_setup and sync_get_val.
class Timeline : public ::testing::Test {
protected:
    // Runs once for the whole suite; the tests share the loaded tracks and only read them.
    static void SetUpTestSuite() { track_setup(); }
    static void TearDownTestSuite() {
        sync_destroy_device(track_device);
        // Cleared so that the global does not keep pointing at the destroyed device.
        track_device = nullptr;
    }
    // Reads through the player, while keys() below decodes the raw file, so a test can tell a
    // lookup result from stored data.
    static double at(int track, double row) { return sync_get_val(tracks[track], row); }
    static std::vector<test_key> keys(int track) {
        uint32_t size;
        return embedded_keys(table[track].file, &size);
    }
};

TEST_F(Timeline, SetupLoadsAllTracksInOrder) {
    ASSERT_NE(track_device, nullptr);
    for (int i = 0; i < track_count; ++i)
        EXPECT_EQ(sync_track_key_count(tracks[i]), table[i].keys) << track_names[i];
}

TEST_F(Timeline, PartTrack) {
    // A step track holds its value right up to the next key's row, with no rounding to the nearest
    // row.
    EXPECT_EQ(at(track_part, 192.9), 0.0);
    EXPECT_EQ(at(track_part, 193.0), 1.0);
    for (int r = 0; r <= 192; ++r) ASSERT_EQ(at(track_part, r), 0.0) << r;
    for (int r = 248; r < 256; ++r) ASSERT_EQ(at(track_part, r), 0.0) << r;
    // The half rows check that the value also holds between whole rows and past the last key at
    // 1136.
    for (int r = 256; r <= 1300; ++r) ASSERT_EQ(at(track_part, r + 0.5), 2.0) << r;

    // Stretches of 1 between rows 193 and 247.
    std::vector<std::pair<int, int>> stretches;
    for (int r = 193; r < 248; ++r) {
        double v = at(track_part, r);
        ASSERT_TRUE(v == 0.0 || v == 1.0) << r;
        if (v != 1.0) continue;
        // A row directly after the last stretch extends it; after a gap a new stretch starts. Both
        // ends are inclusive, so 193 to 195 is three rows long.
        if (!stretches.empty() && stretches.back().second == r - 1)
            stretches.back().second = r;
        else
            stretches.push_back({r, r});
    }
    ASSERT_EQ(stretches.size(), 20u);
    EXPECT_EQ(stretches[0], std::make_pair(193, 195));
    EXPECT_EQ(stretches[1], std::make_pair(197, 199));
    for (auto& s : stretches) {
        EXPECT_GE(s.second - s.first + 1, 1);
        EXPECT_LE(s.second - s.first + 1, 3);
    }

    // Keys that repeat the previous value leave no trace in a lookup, so their rows are checked in
    // the raw data.
    std::vector<int> zero_before, twos;
    for (const test_key& k : keys(track_part)) {
        if (k.row <= 192) {
            zero_before.push_back(k.row);
            EXPECT_EQ(k.value, 0.0f);
        }
        if (k.value == 2.0f) twos.push_back(k.row);
    }
    EXPECT_EQ(zero_before, (std::vector<int>{0, 8, 192}));
    EXPECT_EQ(twos, (std::vector<int>{256, 456, 584, 728, 992, 1136}));
}

TEST_F(Timeline, OverlayIndexKeys) {
    // Repeated values such as 4 at rows 128 and 188 are separate keys and must both be present.
    const test_key img0[] = {{0, 0, 0},    {32, 1, 0},    {64, 2, 0},    {96, 3, 0},
                             {128, 4, 0},  {188, 4, 0},   {256, 0, 0},   {812, 10, 0},
                             {813, 10, 0}, {904, 11, 0},  {1200, -1, 0}, {1248, -1, 0}};
    const test_key img1[] = {{0, 0, 0},   {584, 6, 0}, {600, 7, 0},
                             {656, 8, 0}, {672, 9, 0}, {1248, 5, 0}};
    struct expectation {
        int track;
        const test_key* keys;
        size_t count;
    };
    const expectation e[] = {{track_img0_index, img0, 12}, {track_img1_index, img1, 6}};
    for (const expectation& x : e) {
        std::vector<test_key> got = keys(x.track);
        // Fatal, so that the loop below cannot index past a shorter list.
        ASSERT_EQ(got.size(), x.count);
        for (size_t k = 0; k < x.count; ++k) {
            EXPECT_EQ(got[k].row, x.keys[k].row);
            EXPECT_EQ(got[k].value, x.keys[k].value);
            EXPECT_EQ(got[k].type, 0);
        }
    }
    for (int track : {track_img1_angle, track_img1_x, track_img1_y})
        for (const test_key& k : keys(track)) EXPECT_EQ(k.value, 0.0f) << track_names[track];
}

TEST_F(Timeline, TheEnd) {
    for (int r = 1200; r <= 1300; ++r) ASSERT_EQ(at(track_img0_index, r), -1.0) << r;
    EXPECT_EQ(at(track_img1_alpha, 1248), 0.0);
    EXPECT_DOUBLE_EQ(at(track_img1_alpha, 1250), 0.5);  // smooth: halfway at the midpoint
    // Row 1249 is a quarter of the way from 1248 to 1252: smooth gives 0.15625 where linear would
    // give exactly 0.25.
    EXPECT_LT(at(track_img1_alpha, 1249), 0.25);         // eases in
    EXPECT_EQ(at(track_img1_alpha, 1252), 1.0);
    EXPECT_EQ(at(track_img1_scale, 1248), 0.0);
    EXPECT_DOUBLE_EQ(at(track_img1_scale, 1251), 1.25);
    EXPECT_EQ(at(track_img1_scale, 1254), 2.5);
    // From 2.5 it settles smoothly to 1.5 at 1259, without a jump at the last key.
    EXPECT_DOUBLE_EQ(at(track_img1_scale, 1256.5), 2.0);
    // The smooth curve flattens at its end: 0.001 row before the key it is about 1.2e-7 away from
    // 1.5, while a linear segment would be 0.0002 away and fail.
    EXPECT_NEAR(at(track_img1_scale, 1258.999), 1.5, 1e-6);
    EXPECT_EQ(at(track_img1_scale, 1259), 1.5);
    EXPECT_EQ(at(track_img1_scale, 1400), 1.5);
    EXPECT_EQ(at(track_img1_mode, 1253.9), 0.0);
    EXPECT_EQ(at(track_img1_mode, 1254), 5.0);
    EXPECT_EQ(at(track_img1_mode, 1258), 5.0);
    EXPECT_EQ(at(track_img1_mode, 1259), 1.0);
}

TEST_F(Timeline, SimSpeed) {
    // The key holds a float, so the expected value is the float widened to double; the double
    // literal 0.0001 is a different number.
    for (int r = 0; r < 256; ++r) ASSERT_EQ(at(track_sim_speed, r), (double)0.0001f) << r;
    EXPECT_EQ(at(track_sim_speed, 256), 1.0);
}

TEST_F(Timeline, Background) {
    EXPECT_EQ(at(track_bg_index, 0), 0.0);
    EXPECT_EQ(at(track_bg_index, 120), 1.0);
    EXPECT_EQ(at(track_bg_index, 128), 6.0);

    // Counters for the 104 rows from 144 to 247: how many show 10, and how many differ from the
    // row after them.
    int changes = 0, tens = 0;
    for (int r = 144; r < 248; ++r) {
        double v = at(track_bg_index, r);
        ASSERT_TRUE(v == 10.0 || v == 6.0 || v == 4.0 || v == 2.0) << r;
        tens += v == 10.0;
        // The last comparison looks at row 248, one past the range whose values are checked.
        changes += at(track_bg_index, r + 1) != v;
    }
    EXPECT_GT(tens, 0);
    EXPECT_LT(tens, 104);
    EXPECT_GT(changes, 104 / 2);  // mostly from one row to the next

    struct stretch {
        int from, to;
    };
    // The end row is excluded: the stretches are 600 and 224 rows long, so more than 450 and more
    // than 168 rows must be at or below -1.
    for (stretch s : {stretch{256, 856}, stretch{912, 1136}}) {
        int negative = 0;
        for (int r = s.from; r < s.to; ++r) negative += at(track_bg_index, r) <= -1.0;
        EXPECT_GT(negative, (s.to - s.from) * 3 / 4) << s.from;
    }
    for (int r = 856; r <= 911; ++r) {
        double v = at(track_bg_index, r);
        ASSERT_TRUE(v >= 10.0 && v <= (double)10.5f) << r;
    }
    for (int r = 1136; r <= 1259; ++r) ASSERT_EQ(at(track_bg_index, r), 6.0) << r;
}

TEST_F(Timeline, CameraHoldsFirstValuesBeforeTheFoodScene) {
    // Relies on the camera tracks being numbered without gaps from cam:at.x to cam:z, ten in all.
    for (int track = track_cam_at_x; track <= track_cam_z; ++track) {
        std::vector<test_key> k = keys(track);
        // Row 0 lies before every camera key, the earliest being at 256 (304 for cam:fov), and row
        // 2000 lies past the last one at 1248.
        EXPECT_EQ(at(track, 0), (double)k.front().value) << track_names[track];
        EXPECT_EQ(at(track, 2000), (double)k.back().value) << track_names[track];
    }
}

}  // namespace
