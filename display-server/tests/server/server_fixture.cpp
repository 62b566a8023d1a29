/*
 * Runs the display server inside the test process on a fake clock, with the test playing both the
 * clients and the keypad. The constructor starts the server and keeps it in s; helpers that write
 * to a socket or the keypad then turn the event loop themselves, so the server has had its turn
 * before they return. Frame counts, the trace and the box around the black pixels let a test check
 * what was drawn.
 */
#include "server_fixture.h"

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <vector>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/devpath.h"
#include "base/ptime.h"
#include "draw/screen.h"
#include "evloop/evloop.h"
#include "keypad/keypad_script.h"
#include "panel/panel.h"

server_env::server_env(const char *keypad_faults)
{
    setenv("DEVICE_ROOT", dir.path.c_str(), 1);
    dir.sub("tmp/");                                /* the device's /tmp, for the socket */
    /* The pictures hold no pure black, so black pixels are the block glyphs alone. */
    std::string icons = dir.sub("usr/etc/icon/");
    if (system(("cp " PANOD_ICON_DIR "/*.bmp " + icons).c_str()) != 0)
        ADD_FAILURE() << "cannot copy the pictures";
    if (keypad_faults)
        setenv("KEYPAD_FAULTS", keypad_faults, 1);
    panel_host_set_faults("");
    panel_host_set_pictures(0);
    ptime_fake_install();
    app_init(0, nullptr, 0, "panod");
    init_rc = panod_init();
    s = panod_get_server();
    screen_set_fonts(&font_block_small, &font_block_middle, &font_block_large);
    // The environment outlives this object, so a later server_env in the same process would
    // otherwise start with these faults.
    unsetenv("KEYPAD_FAULTS");
    if (s && s->keypad_fd >= 0)
        keypad = open(devpath("/dev/kbd").c_str(), O_WRONLY | O_CLOEXEC);
}

server_env::~server_env()
{
    if (keypad >= 0)
        close(keypad);
    panod_shutdown();
    app_init(0, nullptr, 0, "panod");
    ptime_fake_uninstall();
}

int server_env::connect_client()
{
    int fd = unix_connect(-1, "/tmp/panod.0");
    EXPECT_GE(fd, 0);
    // A connect can succeed before the server accepts it; this turn of the loop lets it accept, so
    // tests can use s->shown at once.
    app_run_for(0);
    return fd;
}

void server_env::send(int fd, const std::string &bytes)
{
    EXPECT_EQ((ssize_t)bytes.size(), write(fd, bytes.data(), bytes.size()));
    app_run_for(0);
}

void server_env::close_client(int fd)
{
    close(fd);
    app_run_for(0);
}

/* The server writes while the socket takes more; a socket holding many small packets stops
 * taking them long before its buffer is full, so read and let the server go on until neither
 * has anything left. */
std::string server_env::events(int fd)
{
    std::string out;
    char buf[4096];
    // Reading makes room for queued events, so a round that read something is followed by another.
    // What is returned is consumed: the next call gives only later events.
    for (bool more = true; more;) {
        app_run_for(0);
        more = false;
        for (;;) {
            ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0)
                break;
            out.append(buf, (size_t)n);
            more = true;
        }
    }
    return out;
}

void server_env::keys(const std::string &script)
{
    std::istringstream in(script);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    std::vector<keypad_step> steps;
    std::string error;
    // A failed ASSERT_ leaves this method only; the calling test goes on.
    ASSERT_EQ(0, keypad_parse(words, &steps, &error)) << error;
    ASSERT_GE(keypad, 0);
    for (const keypad_step &k : steps) {
        if (k.kind == KEYPAD_WAIT) {
            app_run_for(k.value);
            continue;
        }
        // One byte per turn of the loop, so the server can take each key before the next is
        // written.
        unsigned char b = (unsigned char)k.value;
        ASSERT_EQ(1, write(keypad, &b, 1));
        app_run_for(0);
    }
}

unsigned server_env::frames()
{
    panel_host_state st;
    panel_host_get_state(&st);
    return st.frames;
}

std::string server_env::trace()
{
    std::ifstream in(devpath("/var/panel/trace"));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string packet(char type, const std::string &payload)
{
    // Type, four digits and the closing NUL fill these six bytes, so a payload must stay below
    // 10000 bytes; 13 bytes of type 'T' give "T0013".
    char head[6];
    snprintf(head, sizeof head, "%c%04zu", type, payload.size());
    return head + payload;
}

std::string black_box(void)
{
    int x0 = 999, y0 = 999, x1 = -1, y1 = -1, n = 0;
    for (int y = 0; y < DRAW_HEIGHT; y++)
        for (int x = 0; x < DRAW_WIDTH; x++)
            if (screen_fb_pixel(x, y) == 0) {
                n++;
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
    if (!n)
        return "none";
    // The bounds are inclusive: 50..109 by 59..80 is 60 x 22, so a count of 1320 means a solid
    // block.
    return std::to_string(x0) + ".." + std::to_string(x1) + " " + std::to_string(y0) + ".."
           + std::to_string(y1) + " " + std::to_string(n);
}
