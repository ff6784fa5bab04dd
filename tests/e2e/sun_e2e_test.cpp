// Key times by the sun, with the real binary: `--sun` without a display (what
// it stores, what it prints, bad input), and the program on Xvfb with the
// clock fixed by faketime at the real sunrise, half-way to noon and a third
// of the way, on days the clocks change; a running program follows a new
// choice at once, and `--sun off` gives the fixed 06:00 back.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/DayColor.h"
#include "engine/KeyColors.h"
#include "engine/SunTimes.h"
#include "support/Command.h"
#include "support/Files.h"
#include "support/HalcyraSession.h"
#include "support/ScopedEnv.h"
#include "support/Signals.h"

namespace {

using halcyra_test::HalcyraSession;
using halcyra_test::ScopedEnv;
using halcyra_test::wait_until;
using std::chrono::milliseconds;

// TZ for the test process too, so that its instants and the program's agree.
class Zone {
public:
    explicit Zone(const char *tz) : fEnv("TZ", tz) { tzset(); }
    ~Zone() { tzset(); }

private:
    ScopedEnv fEnv;
};

std::string local_text(int64 instant) {
    time_t t = static_cast<time_t>(instant);
    struct tm local;
    char buf[32];
    localtime_r(&t, &local);
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return buf;
}

time_t local_instant(const char *text) {
    struct tm t {};
    strptime(text, "%Y-%m-%d %H:%M:%S", &t);
    t.tm_isdst = -1;
    return mktime(&t);
}

// libfaketime comes before the sanitizer's runtime in a sanitizer build.
std::string asan_options() {
    const char *asan = std::getenv("ASAN_OPTIONS");
    return std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
}

unsigned long rgb(rgb_color c) { return (unsigned long)c.red << 16 | (unsigned long)c.green << 8 | c.blue; }

// A temporary settings directory, and the binary run in it without a display.
class SunCommand : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/halcyra-sun-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    halcyra_test::CommandResult run(const std::vector<std::string> &args, const char *clock = "2026-12-21 12:00:00",
                                    const char *tz = "Europe/Amsterdam") {
        std::vector<std::string> argv{HALCYRA_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        return halcyra_test::run_command(
            argv,
            {"XDG_CONFIG_HOME=" + dir, std::string("TZ=") + tz, "LD_PRELOAD=" + halcyra_test::faketime_library(),
             std::string("FAKETIME=") + clock, "FAKETIME_DONT_FAKE_MONOTONIC=1", "NO_FAKE_STAT=1",
             "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + dir + "/no-bus", asan_options()},
            false, std::chrono::seconds(15));
    }
    std::string stored() const { return halcyra_test::read_file(dir + "/Halcyra sun"); }
    std::string dir;
};

TEST_F(SunCommand, StoresTheChoiceAndSaysTodaysSunriseAndSunset) {
    if (halcyra_test::faketime_library().empty()) GTEST_SKIP() << "libfaketime is not installed";
    const struct {
        std::vector<std::string> args;
        std::string file;
        std::string out;
    } cases[] = {
        // Amsterdam on 21 December: 08:48 and 16:28 (the NOAA formulas put
        // the sunset 20 s before 16:29).
        {{"--sun", "52.3676,4.9041"},
         "52.3676,4.9041\n",
         "sun 52.3676,4.9041 stored: today there the sun rises at 08:48 and sets at 16:28\n"},
        {{"--sun=52.3676,4.9041"},
         "52.3676,4.9041\n",
         "sun 52.3676,4.9041 stored: today there the sun rises at 08:48 and sets at 16:28\n"},
        // South and west, a minus sign first; the times are those of the
        // clock here.
        {{"--sun", "-34.6037,-58.3816"},
         "-34.6037,-58.3816\n",
         "sun -34.6037,-58.3816 stored: today there the sun rises at 09:37 and sets at 00:06\n"},
        {{"--sun", "off"},
         "off\n",
         "sun off stored: the key times are the fixed ones, sunrise 06:00 and sunset 18:00\n"},
        // Polar night at Tromso.
        {{"--sun", "69.6492,18.9553"},
         "69.6492,18.9553\n",
         "sun 69.6492,18.9553 stored: today the sun neither rises nor sets there, so the fixed 06:00 and 18:00 "
         "hold\n"},
        {{"--sun", "90,-180"}, "90,-180\n", ""},
    };
    for (const auto &c : cases) {
        const auto r = run(c.args);
        EXPECT_EQ(r.status, 0) << c.args.back() << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.args.back();
        if (!c.out.empty()) {
            EXPECT_EQ(r.out, c.out) << c.args.back();
        }
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        EXPECT_EQ(stored(), c.file) << c.args.back();
    }
    // Nothing of a save is left beside the file, and the settings file is
    // neither made nor touched.
    int files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        (void)entry;
        files++;
    }
    EXPECT_EQ(files, 1);
}

TEST_F(SunCommand, BadInputIsOneLineStatusTwoAndChangesNothing) {
    if (halcyra_test::faketime_library().empty()) GTEST_SKIP() << "libfaketime is not installed";
    ASSERT_EQ(run({"--sun", "52.3676,4.9041"}).status, 0);
    const std::string before = stored();
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--sun", "91,0"}, "halcyra: --sun: the latitude 91 in '91,0' is outside -90 to 90\n"},
        {{"--sun", "-90.5,0"}, "halcyra: --sun: the latitude -90.5 in '-90.5,0' is outside -90 to 90\n"},
        {{"--sun", "0,181"}, "halcyra: --sun: the longitude 181 in '0,181' is outside -180 to 180\n"},
        {{"--sun", "abc"},
         "halcyra: --sun: 'abc' is not off, auto or LAT,LON (decimal degrees, north and east positive)\n"},
        {{"--sun", "52"}, "halcyra: --sun: '52' has one number: a place is two, LAT,LON\n"},
        {{"--sun", "1,2,3"}, "halcyra: --sun: '1,2,3' has three numbers: a place is two, LAT,LON\n"},
        {{"--sun", "52,4x"},
         "halcyra: --sun: '52,4x' is not off, auto or LAT,LON (decimal degrees, north and east positive)\n"},
        {{"--sun", "52;4"},
         "halcyra: --sun: '52;4' is not off, auto or LAT,LON (decimal degrees, north and east positive)\n"},
        {{"--sun", "nan,0"},
         "halcyra: --sun: 'nan,0' is not off, auto or LAT,LON (decimal degrees, north and east positive)\n"},
        {{"--sun", ""}, "halcyra: --sun: '' is not off, auto or LAT,LON (decimal degrees, north and east positive)\n"},
        // The command line's own rules (GNU conventions).
        {{"--sun"}, "halcyra: option '--sun' requires an argument\nTry 'halcyra --help' for more information.\n"},
        {{"--sun", "off", "extra"},
         "halcyra: unexpected argument 'extra'\nTry 'halcyra --help' for more information.\n"},
        {{"--sun", "off", "--get"},
         "halcyra: '--sun' and '--get' cannot be used together\nTry 'halcyra --help' for more information.\n"},
    };
    for (const auto &c : cases) {
        const auto r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.args.size();
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(stored(), before) << c.err;
    }
}

TEST_F(SunCommand, WithoutASettingsDirectoryNothingIsStored) {
    if (halcyra_test::faketime_library().empty()) GTEST_SKIP() << "libfaketime is not installed";
    std::filesystem::remove_all(dir);
    const auto r = run({"--sun", "52.3676,4.9041"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "halcyra: cannot store the key times by the sun: the settings directory was not found\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists(dir));
}

// The program at instants of the sun's day, in the place's own zone: exactly
// the sunrise colour at the real sunrise, the fixed day's 9:00 half-way to
// noon (the blend runs along a cosine, so that is not the even mix), and
// the even mix of sunrise and noon a third of the way, where the cosine
// gives both weights one half.
struct Day {
    const char *name;
    const char *zone;
    double latitude, longitude;
    const char *date;  // local, a day the clocks change where it is marked
};

class SunE2E : public ::testing::TestWithParam<Day> {};

TEST_P(SunE2E, TheDesktopShowsTheSunriseColourAtTheRealSunrise) {
    const Day &day = GetParam();
    Zone zone(day.zone);
    const SunPlace place{day.latitude, day.longitude};
    const SolarDay d = solar_day_of_date(local_instant((std::string(day.date) + " 21:00:00").c_str()), place);
    ASSERT_TRUE(d.bySun);
    set_default_colors();
    const struct {
        const char *what;
        int64 at;
        unsigned long root;
    } moments[] = {
        {"sunrise", d.sunrise, rgb(c6)},
        {"half-way to noon", d.sunrise + (d.noon - d.sunrise + 1) / 2, rgb(daycolor(clock_angle(9 * 3600)))},
        {"a third of the way", d.sunrise + (d.noon - d.sunrise + 2) / 3, 0x7070FFu},
        {"noon", d.noon, rgb(c12)},
    };
    // The even mix of the default sunrise (0, 0, 255) and noon (224, 224, 255).
    ASSERT_EQ(rgb(daycolor(clock_angle(8 * 3600))), 0x7070FFu);
    for (const auto &m : moments) {
        SCOPED_TRACE(std::string(m.what) + " at " + local_text(m.at) + " " + day.zone);
        const std::string clock = local_text(m.at);
        HalcyraSession::Options o;
        o.clock = clock.c_str();
        o.env = {std::string("TZ=") + day.zone};
        HalcyraSession s(o);
        if (!s.ok()) GTEST_SKIP() << s.error();
        const std::string dir = std::filesystem::path(s.SettingsPath()).parent_path();
        ASSERT_TRUE(halcyra_test::write_file(
            dir + "/Halcyra sun", std::to_string(day.latitude) + "," + std::to_string(day.longitude) + "\n"));
        ASSERT_TRUE(s.Launch()) << s.error();
        EXPECT_TRUE(wait_until([&] { return s.Root() == m.root; }, milliseconds(2000)))
            << std::hex << "root shows " << s.Root() << ", want " << m.root;
        signal_process(s.pid(), SIGTERM);
        EXPECT_EQ(s.WaitExit(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Days, SunE2E,
                         ::testing::Values(
                             // The clocks go forward that morning.
                             Day{"Amsterdam", "Europe/Amsterdam", 52.3676, 4.9041, "2026-03-29"},
                             Day{"Sydney", "Australia/Sydney", -33.8688, 151.2093, "2026-10-04"},
                             // And back.
                             Day{"NewYork", "America/New_York", 40.7128, -74.0060, "2026-11-01"},
                             Day{"BuenosAires", "America/Argentina/Buenos_Aires", -34.6037, -58.3816, "2026-06-21"}),
                         [](const auto &info) { return std::string(info.param.name); });

// A running program follows `--sun` at once; `--sun off` gives the clock's
// own 06:00 back, and a place again takes the sun's.
TEST(SunFollow, ARunningProgramFollowsTheChoiceAtOnce) {
    Zone zone("UTC");
    const SunPlace amsterdam{52.3676, 4.9041};
    // 06:00 UTC on 21 December: before Amsterdam's sunrise, deep in its night.
    const char *clock = "2026-12-21 06:00:00";
    const SolarDay d = solar_day_of_date(local_instant(clock), amsterdam);
    ASSERT_TRUE(d.bySun);
    set_default_colors();
    const unsigned long bySun = rgb(daycolor(clock_angle(mapped_day_seconds(local_instant(clock), &amsterdam))));
    ASSERT_NE(bySun, rgb(c6));

    HalcyraSession::Options o;
    o.clock = clock;
    HalcyraSession s(o);
    if (!s.ok()) GTEST_SKIP() << s.error();
    const std::string dir = std::filesystem::path(s.SettingsPath()).parent_path();
    ASSERT_TRUE(halcyra_test::write_file(dir + "/Halcyra sun", "52.3676,4.9041\n"));
    ASSERT_TRUE(s.Launch()) << s.error();
    EXPECT_TRUE(wait_until([&] { return s.Root() == bySun; }, milliseconds(2000)))
        << std::hex << "root shows " << s.Root() << ", want " << bySun;

    auto sun = [&](const char *arg) {
        std::vector<std::string> env = s.ProgramEnv();
        return halcyra_test::run_command({HALCYRA_BINARY, "--sun", arg}, env, false, std::chrono::seconds(5));
    };
    auto r = sun("off");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(wait_until([&] { return s.Root() == 0x0000FFu; }, milliseconds(2000)))
        << std::hex << "after --sun off the root shows " << s.Root();
    r = sun("52.3676,4.9041");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(wait_until([&] { return s.Root() == bySun; }, milliseconds(2000)))
        << std::hex << "after --sun 52.3676,4.9041 the root shows " << s.Root();
    // A damaged file is the fixed times, said once.
    ASSERT_TRUE(halcyra_test::write_file(dir + "/Halcyra sun", "somewhere\n"));
    EXPECT_TRUE(wait_until([&] { return s.Root() == 0x0000FFu; }, milliseconds(2000)))
        << std::hex << "after a damaged file the root shows " << s.Root();

    signal_process(s.pid(), SIGTERM);
    EXPECT_EQ(s.WaitExit(), 0);
    // The settings file is the one it always was: no word of the sun in it.
    EXPECT_EQ(halcyra_test::read_file(s.SettingsPath()).find("sun"), std::string::npos);
    EXPECT_EQ(s.SettingsLines().size(), 20u);
}

// Polar night at Tromso: the day keeps the fixed times (06:00 is the
// sunrise colour), and HALCYRA_DEBUG=1 says so once.
TEST(SunFollow, ADayWithoutASunriseKeepsTheFixedTimesAndSaysSoOnce) {
    HalcyraSession::Options o;
    o.clock = "2026-12-21 06:00:00";
    o.env = {"TZ=Europe/Oslo", "HALCYRA_DEBUG=1"};
    HalcyraSession s(o);
    if (!s.ok()) GTEST_SKIP() << s.error();
    const std::string dir = std::filesystem::path(s.SettingsPath()).parent_path();
    ASSERT_TRUE(halcyra_test::write_file(dir + "/Halcyra sun", "69.6492,18.9553\n"));
    const std::string log = dir + "/stderr";
    ASSERT_TRUE(s.StartCommand({"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", HALCYRA_BINARY, log})) << s.error();
    ASSERT_TRUE(s.WaitShown()) << s.error();
    EXPECT_TRUE(wait_until([&] { return s.Root() == 0x0000FFu; }, milliseconds(2000)))
        << std::hex << "root shows " << s.Root();
    // A rival's colour undone is a pass without a new word.
    ASSERT_EQ(s.server().Run({"xsetroot", "-solid", "red"}), 0);
    EXPECT_TRUE(wait_until([&] { return s.Root() == 0x0000FFu; }, milliseconds(2000)));
    signal_process(s.pid(), SIGTERM);
    EXPECT_EQ(s.WaitExit(), 0);
    const std::string said = halcyra_test::read_file(log);
    EXPECT_EQ(halcyra_test::count_occurrences(
                  said,
                  "halcyra: the sun neither rises nor sets at 69.6492,18.9553 today: the key times are the "
                  "fixed ones\n"),
              1)
        << said;
}

}  // namespace
