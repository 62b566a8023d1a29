/* The LEDs through the GPIO layer: steady states and blink cadences read from the LED log with
 * its clock readings. */
#include "lights_fixture.h"

#include "evloop/evloop.h"

/* The LED log since a mark, each line with its time from t0: "200 led 8 off". */
static std::vector<std::string> led_lines(const log_mark &m, int64_t t0)
{
    std::vector<std::string> out;
    auto all = timed_log(m.path);
    for (size_t i = m.lines; i < all.size(); i++)
        out.push_back(std::to_string(all[i].first - t0) + " " + all[i].second);
    return out;
}

/* LED:BLINK 200 800 sets the hold LED's lit time (off-timer) to 200 and its dark time to 800;
 * the LED then cycles on that cadence until a steady call. */
TEST_F(LightsTest, HoldLedBlinkCadence)
{
    start(3);
    log_mark leds(LED_LOG);
    int64_t t0 = now();
    set_timer_interval(o.hold_led_off_timer, 200);
    set_timer_interval(o.hold_led_on_timer, 800);
    hold_led_blink(&o);
    app_run_for(2500);
    EXPECT_EQ((std::vector<std::string>{ "0 led 8 on", "200 led 8 off", "1000 led 8 on",
                                         "1200 led 8 off", "2000 led 8 on", "2200 led 8 off" }),
              led_lines(leds, t0));

    log_mark steady(LED_LOG);
    hold_led(&o, 1);
    app_run_for(10000);
    EXPECT_EQ(std::vector<std::string>{ "2500 led 8 on" }, led_lines(steady, t0));
}

/* The other LEDs keep their start values: speaker 100/100, network 1,500/1,500. */
TEST_F(LightsTest, SpeakerAndNetworkCadences)
{
    start(3);
    log_mark leds(LED_LOG);
    int64_t t0 = now();
    spk_led_blink(&o);
    app_run_for(350);
    speaker_led(&o, 0);
    EXPECT_EQ((std::vector<std::string>{ "0 led 7 on", "100 led 7 off", "200 led 7 on",
                                         "300 led 7 off", "350 led 7 off" }),
              led_lines(leds, t0));
}

/* network_led_blink: the second "on" changes nothing (the cycle goes on undisturbed), "off"
 * stops it steady off; on the text panels it does nothing. */
TEST_F(LightsTest, NetworkLedBlinkTwiceThenOff)
{
    start(3);
    log_mark leds(LED_LOG);
    int64_t t0 = now();
    network_led_blink(&o, 1);
    app_run_for(1000);
    network_led_blink(&o, 1);
    app_run_for(3500);
    EXPECT_EQ((std::vector<std::string>{ "0 led 9 on", "1500 led 9 off", "3000 led 9 on",
                                         "4500 led 9 off" }),
              led_lines(leds, t0));
    log_mark off(LED_LOG);
    network_led_blink(&o, 0);
    network_led_blink(&o, 0);
    app_run_for(10000);
    EXPECT_EQ(std::vector<std::string>{ "4500 led 9 off" }, led_lines(off, t0));
    network_led_blink(&o, 1);
    EXPECT_EQ((std::vector<std::string>{ "4500 led 9 off", "14500 led 9 on" }), led_lines(off, t0));
}

TEST_F(LightsTest, NetworkLedBlinkOnlyOnTheColourPanel)
{
    start(1);
    log_mark leds(LED_LOG);
    network_led_blink(&o, 1);
    app_run_for(5000);
    EXPECT_EQ("", leds.since());
}

/* The speaker icon drives the speaker LED on the colour panel; off leaves it lit while the
 * phone rings. */
TEST_F(LightsTest, SpeakerIconLedOnTheColourPanel)
{
    start(3);
    log_mark leds(LED_LOG);
    speaker_icon(&o, 1);
    o.media.audio->ringing = 1;
    speaker_icon(&o, 0);
    o.media.audio->ringing = 0;
    speaker_icon(&o, 0);
    EXPECT_EQ("led 7 on\nled 7 off\n", leds.since());
}
