/* The backlight controller on the voice DSP's pin 3, its panel words on the display
 * connection, and the plain GPIO path of a configured pin. */
#include "lights_fixture.h"

#include "audio/dsp.h"
#include "base/devpath.h"
#include "evloop/evloop.h"
#include "gpio/gpiodev.h"
#include "syscfg/syscfg.h"

/* The light's switchings in the DSP log since a mark: "on"/"off" per pin write. */
static std::vector<std::string> light_changes(const log_mark &m)
{
    std::vector<std::string> out;
    auto all = timed_log(m.path);
    for (size_t i = m.lines; i < all.size(); i++) {
        if (all[i].second == "gpio 3 = 1")
            out.push_back("on");
        else if (all[i].second == "gpio 3 = 0")
            out.push_back("off");
    }
    return out;
}

/* The audio makes the controller at open: lit for 5 s, no words yet (it has no record then),
 * and open_audio then gives it the main record. */
TEST_F(LightsTest, MadeByTheDspLitAndGivenTheRecord)
{
    log_mark ctl(CTL_LOG);
    start(3);
    ASSERT_NE(nullptr, bl);
    EXPECT_EQ(0x8003, bl->gpio_id);
    EXPECT_EQ(o.media.audio->ctl_fd, bl->ctl_fd);
    EXPECT_EQ(&o.ui, bl->ui);
    EXPECT_NE(std::string::npos, ctl.since().find("setup 3\nselect pin 3 output\ngpio 3 = 1\n"));
    EXPECT_TRUE(new_packets().empty());

    log_mark later(CTL_LOG);
    app_run_for(5000);
    EXPECT_EQ(std::vector<std::string>{ "off" }, light_changes(later));
    EXPECT_EQ(std::vector<std::string>{ "o0006unlock" }, new_packets());
}

/* start_bl(bl, 3000, 0): on with "DISCON"; 3 s later off with "unlock"; then nothing more. */
TEST_F(LightsTest, LitForThreeSecondsThenUnlock)
{
    start(3);
    app_run_for(5000);
    new_packets();

    log_mark ctl(CTL_LOG);
    EXPECT_EQ(0, start_bl(bl, 3000, 0));
    EXPECT_EQ(std::vector<std::string>{ "o0006DISCON" }, new_packets());
    EXPECT_EQ(std::vector<std::string>{ "on" }, light_changes(ctl));

    app_run_for(2999);
    EXPECT_TRUE(new_packets().empty());
    EXPECT_EQ(std::vector<std::string>{ "on" }, light_changes(ctl));
    app_run_for(1);
    EXPECT_EQ(std::vector<std::string>{ "o0006unlock" }, new_packets());
    EXPECT_EQ((std::vector<std::string>{ "on", "off" }), light_changes(ctl));

    app_run_for(60000);
    EXPECT_TRUE(new_packets().empty());
    EXPECT_EQ(2u, light_changes(ctl).size());
}

/* Blinking with a 600 ms half-cycle: each expiry turns the light off, every other one on again,
 * and the words alternate, until a plain start_bl ends it. */
TEST_F(LightsTest, BlinkAlternatesUntilTheNextStart)
{
    start(3);
    new_packets();
    int64_t t0 = now();
    EXPECT_EQ(0, start_bl(bl, 600, 1000));
    EXPECT_EQ(std::vector<std::string>{ "o0006DISCON" }, new_packets());

    log_mark ctl(CTL_LOG);
    std::vector<std::string> words;
    for (int i = 0; i < 6; i++) {
        app_run_for(600);
        auto got = new_packets();
        ASSERT_EQ(1u, got.size()) << "at expiry " << i;
        words.push_back(got[0]);
    }
    for (size_t i = 1; i < words.size(); i++)
        EXPECT_NE(words[i - 1], words[i]);
    for (const std::string &w : words)
        EXPECT_TRUE(w == "o0005DISON" || w == "o0006DISOFF") << w;

    /* the light follows the words: lit after each DISON, dark after each DISOFF, and every
     * change lies on the 600 ms cadence */
    auto all = timed_log(CTL_LOG);
    std::vector<std::pair<int64_t, std::string>> changes;
    for (size_t i = ctl.lines; i < all.size(); i++)
        if (all[i].second == "gpio 3 = 1" || all[i].second == "gpio 3 = 0")
            changes.push_back(all[i]);
    std::vector<std::pair<int64_t, std::string>> states;
    for (auto &[ms, text] : changes) {
        EXPECT_EQ(0, (ms - t0) % 600) << ms - t0;
        if (!states.empty() && states.back().first == ms)
            states.back().second = text;
        else
            states.emplace_back(ms, text);
    }
    ASSERT_EQ(6u, states.size());
    for (size_t i = 0; i < 6; i++)
        EXPECT_EQ(words[i] == "o0005DISON" ? "gpio 3 = 1" : "gpio 3 = 0", states[i].second);

    EXPECT_EQ(0, start_bl(bl, 3000, 0));
    app_run_for(3000);
    EXPECT_EQ((std::vector<std::string>{ "o0006DISCON", "o0006unlock" }), new_packets());
    app_run_for(6000);
    EXPECT_TRUE(new_packets().empty());
}

/* Every key packet restarts the light for 5 s before the key becomes an event. */
TEST_F(LightsTest, KeyRestartsTheLight)
{
    start(3);
    app_run_for(5000);
    new_packets();
    log_mark ctl(CTL_LOG);
    ASSERT_EQ(0, fake_display_send(&disp, 0, 'K', "5"));
    ASSERT_EQ(0, app_run_until([&] { return !light_changes(ctl).empty(); }, 30000));
    EXPECT_EQ(std::vector<std::string>{ "o0006DISCON" }, new_packets());
    EXPECT_EQ(5000, bl->period);
    EXPECT_EQ(0, bl->blink);
    app_run_for(5000);
    EXPECT_EQ(std::vector<std::string>{ "o0006unlock" }, new_packets());
}

/* The EP7211 back end makes no controller: start_bl does nothing and keys still work. */
TEST_F(LightsTest, NoControllerWithTheCodec)
{
    start(3, backend::ep7211);
    EXPECT_EQ(nullptr, bl);
    EXPECT_EQ(0, start_bl(bl, 3000, 0));
    ASSERT_EQ(0, fake_display_send(&disp, 0, 'K', "5"));
    app_run_for(10000);
    EXPECT_TRUE(new_packets().empty());
}

/* A pin without the DSP mark goes to "/dev/gpio": on drives it high, off low.  A negative id
 * takes LCD_BL_CONTROL; without the key there is no controller. */
TEST_F(LightsTest, PlainGpioPinFromTheStore)
{
    start(3, backend::ep7211);
    EXPECT_EQ(nullptr, blCreate(-1, -1));

    setsyscfg("LCD_BL_CONTROL", "0x13");
    log_mark gpio(GPIO_LOG);
    bl = blCreate(-1, -1);
    ASSERT_NE(nullptr, bl);
    EXPECT_EQ(19, bl->gpio_id);
    EXPECT_EQ("open /dev/gpio\npin 19 = 1\nclose\n", gpio.since());
    log_mark off(GPIO_LOG);
    app_run_for(5000);
    EXPECT_EQ("open /dev/gpio\npin 19 = 0\nclose\n", off.since());

    /* a failing device: -1, and the controller keeps running */
    ASSERT_EQ(0, gpiodev_host_switch("fail open"));
    EXPECT_EQ(-1, gpio_ctl(19, 0));
    EXPECT_EQ(0, start_bl(bl, 1000, 0));
    ASSERT_EQ(0, gpiodev_host_switch("clear"));
    log_mark again(GPIO_LOG);
    ASSERT_EQ(0, gpiodev_host_switch("fail 1 EIO"));
    EXPECT_EQ(-1, gpio_ctl(19, 1));
    EXPECT_NE(std::string::npos, again.since().find("pin 19 = 0 -> error EIO\nclose\n"));
}
