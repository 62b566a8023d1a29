/* The UI link: what each received text does to the line, the greetings and the CCP messages
 * byte for byte, the socket towards a handset peer (only that peer is listened to), and the
 * console. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "base/devpath.h"
#include "line_fixture.h"
#include "agent/group.h"
#include "agent/line.h"
#include "phone/machine/line_tables.h"
#include "phone/ui/ui_dialect.h"
#include "phone/ui/ui_link.h"
#include "runtime/ksock.h"
#include "runtime/scratch.h"
#include "runtime/switches.h"
#include "testing/capture.h"
#include "testing/ui_peer.h"

namespace {

using UiText = LineTest;

/* Feeds one text as the receive path would (in a writable copy). */
void receive(line *l, const std::string &text)
{
    // ui_proc_text gets a buffer it may change, as it turns line feeds into spaces in place, so a
    // string literal can't be handed over directly. The terminating zero has to be added because
    // the vector is filled with the characters alone.
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    ui_proc_text(l, buf.data());
}

/* Each case starts from a fresh line state: account_no 2, rpid "old", input "old". */
struct text_case {
    const char *text;
    int         event;          /* -1: none raised */
    // The value afterwards. As each case starts from 2, a 2 here means untouched and a 0 means the
    // text reset it.
    int         account_no;
    const char *rpid;           /* NULL: none stored */
    const char *input;          /* the line's input afterwards */
};

// Texts are recognised by their beginning, and what matches nothing is dialled input: ":holdx"
// still holds, while ":hol" is too short and becomes input. A digit behind "hf" or ":retrieve"
// picks the account, so "hf3" gives 3, but "hf" and "hf5" give 0. Behind "HW" an F means failure;
// nothing or an O means the hardware is well.
const text_case text_cases[] = {
    { "hd",            LUE_HOOK_ON,        2, "old", "old" },
    { "hu",            LUE_HOOK_OFF,       2, "old", "old" },
    { "hdx",           LUE_HOOK_ON,        2, "old", "old" },       /* a prefix is enough */
    { "hf",            LUE_HOOK_FLASH,     0, "old", "old" },
    { "hf3",           LUE_HOOK_FLASH,     3, "old", "old" },
    { "hf5",           LUE_HOOK_FLASH,     0, "old", "old" },
    { "ssack",         -1,                 2, "old", "old" },
    { ":hold",         LUE_HOLD,           2, "old", "old" },
    { ":transfer",     LUE_TRANSFER,       2, "old", "old" },
    { ":conf",         LUE_CONF,           2, "old", "old" },
    { ":logout",       LUE_LOGOUT,         2, "old", "old" },
    { ":login",        LUE_LOGIN,          2, "old", "old" },
    { ":btransfer",    LUE_BLIND_TRANSFER, 2, "old", "old" },
    { ":retrieve",     LUE_RETRIEVE,       0, "old", "old" },
    { ":retrieve4",    LUE_RETRIEVE,       4, "old", "old" },
    { "ced",           -1,                 2, "old", "old" },       /* the line takes no fax */
    { "DISPATCH 4",    -1,                 2, "old", "old" },       /* without --dispatch */
    { "DND",           LUE_DND,            2, "old", "old" },
    { "RPID 12345\n",  -1,                 2, "12345", "old" },     /* the newline became a space */
    { "RPID ",         -1,                 2, nullptr, "old" },
    { "RPID",          -1,                 2, nullptr, "old" },     /* nothing behind the prefix */
    { "HWF",           LUE_HW_FAIL,        2, "old", "old" },
    { "HW",            LUE_HW_OK,          2, "old", "old" },
    { "HWO",           LUE_HW_OK,          2, "old", "old" },
    { "mdebug",        -1,                 2, "old", "old" },
    { "12#",           LUE_INPUT,          2, "old", "12#" },
    { "1\n2",          LUE_INPUT,          2, "old", "1 2" },
    { ":holdx",        LUE_HOLD,           2, "old", "old" },
    { ":hol",          LUE_INPUT,          2, "old", ":hol" },
    { "",              -1,                 2, "old", "old" },
};

TEST_F(UiText, EachTextAndWhatItDoes)
{
    record_events();
    line *l = add_line(1);
    for (const text_case &c : text_cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        recorded_events.clear();
        // The fields are put back before each text, since an earlier case such as "hf3" or "RPID "
        // would otherwise leave its result for the next one to be judged by.
        l->account_no = 2;
        free(l->rpid);
        l->rpid = strdup("old");
        free(l->input);
        l->input = strdup("old");
        receive(l, c.text);
        // For -1 the wanted list stays empty, so a text that should raise nothing fails the test
        // if it raises any event. For the others exactly one event is allowed.
        std::vector<int> want;
        if (c.event >= 0)
            want.push_back(c.event);
        EXPECT_EQ(want, recorded_events);
        EXPECT_EQ(c.account_no, l->account_no);
        if (c.rpid)
            EXPECT_STREQ(c.rpid, l->rpid);
        else
            EXPECT_EQ(nullptr, l->rpid);
        EXPECT_STREQ(c.input, l->input);
    }
    // Left behind by the "mdebug" case. The switch belongs to the whole program, not to the line,
    // so it is checked once after the loop.
    EXPECT_EQ(1, gi_mdebug_p);
}

TEST_F(UiText, FlashNumberGoesBackToNone)
{
    record_events();
    line *l = add_line(1);
    receive(l, "hf3");
    EXPECT_EQ(3, l->account_no);
    // A flash without a number must not keep the 3 of the flash before it, or it would pick an
    // account nobody asked for this time.
    receive(l, "hf");
    EXPECT_EQ(0, l->account_no);
    EXPECT_EQ((std::vector<int>{ LUE_HOOK_FLASH, LUE_HOOK_FLASH }), recorded_events);
}

TEST_F(UiText, FaxAndDispatchNeedTheirSwitches)
{
    record_events();
    line *l = add_line(1);
    // The fax text depends on a field of the line, the dispatch texts on a switch of the whole
    // program. Of the dispatch digits only 1, 4 and 5 raise an event; 0, 6 and a missing digit are
    // dropped, which leaves four events for eight texts.
    l->t38 = 1;
    receive(l, "ced");
    gi_dispatch = 1;
    for (const char *t : { "DISPATCH 1", "DISPATCH 4", "DISPATCH 5", "DISPATCH 0", "DISPATCH 6",
                           "DISPATCH", "DISPATCH " })
        receive(l, t);
    EXPECT_EQ((std::vector<int>{ LUE_T38, LUE_DISPATCH_KEEP_HOLD, LUE_DISPATCH_DROP_ANSWER,
                                 LUE_DISPATCH_HOLD_ANSWER }),
              recorded_events);
}

TEST_F(UiText, CallingNumberOverride)
{
    line *l = add_line(1);
    // The line feed at the end does not become part of the number. A bare "PNUM" leaves an empty
    // string, whereas a bare "RPID" leaves a null pointer.
    receive(l, "PNUM 5551\n");
    EXPECT_STREQ("5551", gs_dial_digits);
    receive(l, "PNUM");                                  /* nothing behind the prefix */
    EXPECT_STREQ("", gs_dial_digits);
    // The number is kept for the whole program, so it is released and cleared here to keep it out
    // of later tests.
    free(gs_dial_digits);
    gs_dial_digits = nullptr;
}

/* A message keeps its line break; every other text has them turned into spaces. */
TEST_F(UiText, MessagesAndNotifiesGoToTheAccount)
{
    line *l = add_line(1);
    testing::internal::CaptureStderr();
    // The line feed separates the addressee from the message, so "a\nb" goes to a. In the NTF text
    // it is no separator and shows up as the space in "x y". The bare "MSG" has no line feed and
    // is refused before an account is looked for.
    receive(l, "MSG a\nb");
    receive(l, "NTF 200 x\ny");
    receive(l, "MSG");
    std::string log = testing::internal::GetCapturedStderr();
    /* The group has no account: each text reaches the signalling and is refused there. */
    EXPECT_NE(std::string::npos, log.find("no account for the MESSAGE to a\n")) << log;
    EXPECT_NE(std::string::npos, log.find("no account for the NOTIFY to 200 (message x y)")) << log;
    EXPECT_NE(std::string::npos, log.find("MSG text without a line feed")) << log;
}

TEST_F(UiText, TheRealTablesTakeTheTextsToo)
{
    // No recorder is installed here, so the texts run through the real state tables and the line's
    // state shows the result.
    line *l = add_line(1);
    l->state = LS_IDLE;
    receive(l, "HWF");
    EXPECT_EQ(LS_HW_FAIL, l->state);
    receive(l, "hu");                                    /* HW-FAIL has no row for it */
    EXPECT_EQ(LS_HW_FAIL, l->state);
    receive(l, "HWO");
    EXPECT_EQ(LS_IDLE, l->state);
}

/* Modes 1 to 5 leave HW-FAIL out of their sets, yet "HW" "F" still leads there: the sets keep
 * its rows, so "HW" with another character brings the line back. */
TEST_F(UiText, NoModeLeavesTheLineInHardwareFailure)
{
    line *l = add_line(1);
    for (int mode = 1; mode <= 5; mode++) {
        SCOPED_TRACE(mode);
        line_state_handle_select(mode);
        // The line starts in LS_IDLE_ERROR so that the way back can be told apart: "HWO" leads to
        // LS_IDLE, not to the state the failure interrupted.
        l->state = LS_IDLE_ERROR;
        receive(l, "HWF");
        EXPECT_EQ(LS_HW_FAIL, l->state);
        receive(l, "HWO");
        EXPECT_EQ(LS_IDLE, l->state);
    }
}

/* ---------------------------------------------------------------- the CCP messages */

TEST(CcpMessages, Forms)
{
    char out[UI_CCP_MAX];
    // The text passed in ends with a line feed and the state message adds two more, so it closes
    // with three in a row. The INFO messages below close with two. The return value is the length
    // of the message.
    int n = build_state_message(out, "CONNECTED", "number: 100\nname: Bob\nduration: 0\n");
    EXPECT_STREQ("STATE CCP/1.0\nphone-state: CONNECTED\nnumber: 100\nname: Bob\nduration: 0\n\n\n", out);
    EXPECT_EQ((int)strlen(out), n);
    build_cdr(out, "OUT", "100", "Bob", 0, 0);
    EXPECT_STREQ("INFO CCP/1.0\ninfo-type: CDR\ndirection: OUT\nnumber: 100\nname: Bob\n"
                 "start: 0\nduration: 0\n\n", out);
    build_cdr(out, "IN", "2002", "", 1700000000, 65);
    EXPECT_STREQ("INFO CCP/1.0\ninfo-type: CDR\ndirection: IN\nnumber: 2002\nname: \n"
                 "start: 1700000000\nduration: 65\n\n", out);
    build_register_state(out, "LOGIN");
    EXPECT_STREQ("INFO CCP/1.0\ninfo-type: REGISTER\nstate: LOGIN\n\n", out);
    // The general form: the kind, the protocol name, the body and one line feed. A body that
    // already ends in a line feed therefore gives the blank line at the end of the INFO messages.
    build_ccp_message(out, "KIND", "body");
    EXPECT_STREQ("KIND CCP/1.0\nbody\n", out);
}

TEST(CcpMessages, CutAt511)
{
    char out[UI_CCP_MAX + 16];
    // The 16 bytes behind UI_CCP_MAX are a guard: a write past the limit would replace the 'z' in
    // the first of them.
    memset(out, 'z', sizeof out);
    std::string text(600, 'x');
    int n = build_state_message(out, "IDLE", text.c_str());
    EXPECT_EQ(511u, strlen(out));
    EXPECT_EQ('z', out[UI_CCP_MAX]);                     /* nothing written past 512 bytes */
    // The two header lines take 14 and 18 characters, so 35 covers both and the first three of the
    // text: the cut takes from the end and leaves the header whole.
    EXPECT_EQ(0, strncmp(out, "STATE CCP/1.0\nphone-state: IDLE\nxxx", 35));
    EXPECT_GT(n, 511);                                   /* what the formatting wanted */

    std::string name(400, 'n');                          /* an INFO body stops at 255 */
    build_cdr(out, "OUT", "1", name.c_str(), 0, 0);
    // 13 characters of header, 255 of body and the closing line feed make 269, so here it is the
    // limit on the body that cuts, well before the 511 of the whole message.
    EXPECT_EQ(strlen("INFO CCP/1.0\n") + 255 + 1, strlen(out));
}

using StateReport = LineTest;

TEST_F(StateReport, OnlyTheCcpDialectReportsStates)
{
    line *l = add_line(1);
    l->state = LS_CONNECTED;
    for (int dialect : { 0, 1 }) {
        gi_old_ui = dialect;
        handset_dialect_choose();
        // The text is still there after the older dialect's call, as the CCP report below sends
        // it: a dialect that reports no states leaves the state text alone.
        strcpy(l->state_text, "number: 1\n");
        line_send_state(l);
        EXPECT_TRUE(take_texts(l).empty());
    }
    gi_old_ui = 2;
    handset_dialect_choose();
    line_send_state(l);
    EXPECT_EQ((std::vector<std::string>{ "STATE CCP/1.0\nphone-state: CONNECTED\nnumber: 1\n\n\n" }),
              take_texts(l));
    // Sending clears the whole state text, not just its first byte. The details thus go out once,
    // and the next report carries the state name alone unless they are set again.
    EXPECT_EQ(std::string(LINE_STATE_TEXT, '\0'), std::string(l->state_text, LINE_STATE_TEXT));
    l->state = LS_HW_FAIL;                               /* no UI name */
    line_send_state(l);
    EXPECT_EQ((std::vector<std::string>{ "STATE CCP/1.0\nphone-state: UNKNOWN\n\n\n" }),
              take_texts(l));
}

/* The engine's refusal sends nothing; an accepted event that keeps the state still reports. */
TEST_F(StateReport, RefusedEventsSendNoState)
{
    // Just the CCP dialect reports states, so it has to be chosen for a missing report to mean
    // anything.
    gi_old_ui = 2;
    handset_dialect_choose();
    line *l = add_line(1);
    l->state = LS_DIAL;
    receive(l, ":transfer");                             /* nothing held to transfer: refused */
    EXPECT_EQ(LS_DIAL, l->state);
    EXPECT_TRUE(take_texts(l).empty());
    receive(l, ":conf");                                 /* no row in DIAL */
    EXPECT_TRUE(take_texts(l).empty());
    // The same line does report once an event is accepted, which shows that the silence above came
    // from the refusals.
    l->state = LS_IDLE;
    receive(l, "HWF");
    EXPECT_EQ((std::vector<std::string>{ "STATE CCP/1.0\nphone-state: UNKNOWN\n\n\n" }),
              take_texts(l));
}

/* ---------------------------------------------------------------- the socket */

struct UiSocket : LineTest {
    ui_peer peer;
    /* A line with its UI socket towards ui; the peer sends to the line's own path (a UDP peer
     * learns the line's address from its first datagram instead). */
    line *connect_line(int dialect, const std::string &ui = "/tmp/.vopui0")
    {
        // The dialect has to be chosen before the line connects, because it decides which greeting
        // the new socket sends.
        gi_old_ui = dialect;
        handset_dialect_choose();
        line *l = line_create(g);
        l->id = 1;
        klist_push_back(&g->lines, l);
        l->ui_addr = strdup(ui.c_str());
        l->ui_cli_addr = strdup("/tmp/.vopui_cli0");
        EXPECT_EQ(0, line_connect_ui(l, &socks));
        // A leading slash marks a local socket path. For other addresses the peer's target stays
        // unset until the greeting arrives.
        if (ui[0] == '/')
            ui_peer_target_unix(&peer, devpath("/tmp/.vopui_cli0"));
        return l;
    }
    void pass(int times = 3)
    {
        // Texts are queued and leave when the sockets are run, and received datagrams are handled
        // there too, so a test has to pass after sending and before it looks at a result.
        for (int i = 0; i < times; i++)
            ksock_run(&socks, 5);
    }
};

TEST_F(UiSocket, GreetingsOfTheThreeDialects)
{
    const struct { int dialect; std::vector<std::string> bytes; } cases[] = {
        { 0, { "RSIP" } },                                /* no NUL behind the greetings */
        { 1, {} },
        { 2, { std::string("STATE CCP/1.0\nphone-state: START-IN-PROGRESS\n") } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dialect);
        reset();
        // The peer binds first, since a datagram to a path nobody has bound fails and the greeting
        // would be lost.
        ASSERT_EQ(0, ui_peer_bind_unix(&peer, devpath("/tmp/.vopui0")));
        line *l = connect_line(c.dialect);
        pass();
        ui_peer_poll(&peer, 10);
        std::vector<std::string> got;
        for (const ui_datagram &d : peer.got)
            got.push_back(d.data);
        EXPECT_EQ(c.bytes, got);
        if (c.dialect == 2) {
            // 14 characters for the first line and 31 for the second make 45; a terminating zero
            // would make it 46. This greeting also lacks the blank lines that end an ordinary
            // state message.
            EXPECT_EQ(45u, got[0].size());
        }
        line_ui_cmd(l, "idle");                           /* an ordinary text carries its NUL */
        pass();
        ui_peer_poll(&peer, 10);
        ASSERT_FALSE(peer.got.empty());
        // The length 5 takes in the zero behind "idle", so the comparison fails if the text
        // arrives without it.
        EXPECT_EQ(std::string("idle", 5), peer.got.back().data);
        // The next dialect binds the same path again, and the datagrams already received must not
        // count towards its greeting.
        ui_peer_close(&peer);
        peer.got.clear();
    }
}

TEST_F(UiSocket, OnlyTheLinesOwnUiIsHeard)
{
    ASSERT_EQ(0, ui_peer_bind_unix(&peer, devpath("/tmp/.vopui0")));
    line *l = connect_line(0);
    l->state = LS_IDLE;

    ui_peer stranger;                                    /* another local process */
    ASSERT_EQ(0, ui_peer_bind_unix(&stranger, devpath("/tmp/.intruder")));
    // The stranger writes to the same path as the real UI, so the sender's address is the one
    // thing that sets its datagrams apart.
    ui_peer_target_unix(&stranger, devpath("/tmp/.vopui_cli0"));
    ASSERT_EQ(0, ui_peer_send(&stranger, "HWF"));
    // A local datagram socket that was not bound has no name, so the line gets no path to compare
    // and must treat the sender as a stranger too.
    int unnamed = socket(AF_UNIX, SOCK_DGRAM, 0);        /* a sender without an address */
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    strcpy(to.sun_path, devpath("/tmp/.vopui_cli0").c_str());
    ASSERT_EQ(3, sendto(unnamed, "HWF", 3, 0, (sockaddr *)&to, sizeof to));
    close(unnamed);
    // "HWF" would take an idle line to LS_HW_FAIL, so the state staying LS_IDLE shows that neither
    // datagram was acted on. The real UI sends the same text below and does get that change.
    std::string log = capture_stderr([&] { pass(); });
    EXPECT_EQ(LS_IDLE, l->state);
    size_t drops = 0;
    for (size_t at = log.find("not the UI of line 1"); at != std::string::npos;
         at = log.find("not the UI of line 1", at + 1))
        drops++;
    EXPECT_EQ(2u, drops) << log;                         /* one line each */
    EXPECT_EQ(std::string::npos, log.find("receive ui:")) << log;

    ASSERT_EQ(0, ui_peer_send(&peer, "HWF"));            /* the line's own UI */
    pass();
    EXPECT_EQ(LS_HW_FAIL, l->state);
}

TEST_F(UiSocket, UdpPeer)
{
    // Port 0 lets the system pick a free port, which is then written into the line's UI address.
    ASSERT_EQ(0, ui_peer_bind_udp(&peer, 0));
    line *l = connect_line(0, "127.0.0.1:" + std::to_string(peer.port));
    l->state = LS_IDLE;
    pass();
    // This wait has to come first: the peer learns the line's address from the greeting, and the
    // stranger is given a copy of it below.
    ASSERT_EQ(0, ui_peer_wait(&peer, "RSIP", PROC_WAIT_MS)) << ui_peer_dump(&peer);
    ui_peer stranger;
    ASSERT_EQ(0, ui_peer_bind_udp(&stranger, 0));
    stranger.to = peer.to;                               /* the line's own port */
    stranger.to_len = peer.to_len;
    ASSERT_EQ(0, ui_peer_send(&stranger, "HWF"));
    pass();
    EXPECT_EQ(LS_IDLE, l->state);
    ASSERT_EQ(0, ui_peer_send(&peer, "HWF"));            /* to the sender of "RSIP" */
    pass();
    EXPECT_EQ(LS_HW_FAIL, l->state);
}

TEST_F(UiSocket, FailedSendDropsOnlyThatText)
{
    ASSERT_EQ(0, ui_peer_bind_unix(&peer, devpath("/tmp/.vopui0")));
    // Dialect 1 sends no greeting, so the queue holds exactly the two texts.
    line *l = connect_line(1);
    line_ui_cmd(l, "one");
    line_ui_cmd(l, "two");
    ui_peer_close(&peer);                                /* the UI went away */
    ksock *s = ksock_find(&socks, l->ui_fd);
    ASSERT_NE(nullptr, s);
    // The send fails on "one" and drops it, which leaves "two" as the single entry. If the failed
    // text stayed at the head, it would block those behind it for as long as the UI is away.
    EXPECT_EQ(-1, ui_trans_send(s));
    EXPECT_EQ(1, s->send_queue.count);
    ASSERT_EQ(0, ui_peer_bind_unix(&peer, devpath("/tmp/.vopui0")));
    pass();
    EXPECT_EQ(0, ui_peer_wait(&peer, "two", PROC_WAIT_MS)) << ui_peer_dump(&peer);
}

TEST_F(UiSocket, SocketFailures)
{
    // "/tmp/" and 110 characters make 115, more than the 108 bytes Linux has for a local socket
    // path.
    EXPECT_EQ(-1, create_ui_socket("/tmp/.vopui0", SOCK_DGRAM,
                                   ("/tmp/" + std::string(110, 'c')).c_str()));   /* too long */
    EXPECT_EQ(-1, create_ui_socket("/tmp/.vopui0", SOCK_DGRAM, "/no/such/dir/cli"));
    // With a UDP address the client path is not used, so the call succeeds whatever is passed
    // there.
    int fd = create_ui_socket("127.0.0.1:5999", SOCK_DGRAM, "/tmp/unused");
    EXPECT_GE(fd, 0);                                    /* UDP: connected, nothing bound */
    close(fd);

    line *l = line_create(g);
    klist_push_back(&g->lines, l);
    l->ui_addr = strdup("/tmp/.vopui0");
    l->ui_cli_addr = strdup("/no/such/dir/cli");
    // A failed connect leaves ui_fd at -1, and a text for such a line counts as handled:
    // line_ui_cmd returns 0, so callers need no check for a missing UI.
    EXPECT_EQ(-1, line_connect_ui(l, &socks));           /* "socket create error!" */
    EXPECT_EQ(-1, l->ui_fd);
    EXPECT_EQ(0, line_ui_cmd(l, "idle"));                /* nowhere to queue it: dropped */
}

/* ---------------------------------------------------------------- the console */

struct UiConsole : LineTest {
    // A pipe stands in for the console: the test types into in[1], and the line reads in[0].
    int in[2] = { -1, -1 };
    line *l = nullptr;
    ksock *s = nullptr;
    void SetUp() override
    {
        LineTest::SetUp();
        ASSERT_EQ(0, pipe(in));
        l = line_create(g);
        klist_push_back(&g->lines, l);
        l->ui_fd = in[0];                                /* standard input, in the daemon */
        // The handlers are the ones that serve the UI sockets; here they get a descriptor that is
        // no socket and have to treat it as a console.
        ksock_register(&socks, in[0], ui_trans_send, ui_trans_recv, ui_trans_error, l);
        s = ksock_find(&socks, in[0]);
    }
    void TearDown() override
    {
        close(in[0]);
        // A test that closes the writing end itself sets it to -1, so the descriptor is not closed
        // a second time here.
        if (in[1] >= 0)
            close(in[1]);
        LineTest::TearDown();
    }
};

TEST_F(UiConsole, OneLineAtATime)
{
    record_events();
    // The two writes hold three lines, with the second one split between them: "hd", "RPID 77" and
    // an empty line. Each receive must take one line and leave the rest in the pipe, so the events
    // come one call at a time.
    ASSERT_EQ(9, write(in[1], "hd\nRPID 7", 9));
    ASSERT_EQ(3, write(in[1], "7\n\n", 3));
    EXPECT_EQ(0, ui_trans_recv(s));
    EXPECT_EQ((std::vector<int>{ LUE_HOOK_ON }), recorded_events);
    EXPECT_EQ(0, ui_trans_recv(s));
    EXPECT_STREQ("77", l->rpid);                         /* "RPID 77 " without its last character */
    EXPECT_EQ(0, ui_trans_recv(s));                      /* a bare line break is a space */
    EXPECT_EQ((std::vector<int>{ LUE_HOOK_ON, LUE_INPUT }), recorded_events);
    EXPECT_STREQ(" ", l->input);
    // Closing the writing end gives the reader an end of file. The receive returns 0 for it and
    // sets both descriptors to -1, so that neither the socket list nor the line goes on using the
    // console.
    close(in[1]);
    in[1] = -1;
    EXPECT_EQ(0, ui_trans_recv(s));                      /* the console closed */
    EXPECT_EQ(-1, s->fd);
    EXPECT_EQ(-1, l->ui_fd);
}

TEST_F(UiConsole, TextsAreShownInCyan)
{
    line_ui_cmd(l, "idle");
    testing::internal::CaptureStdout();
    // On a console the text goes to standard output instead of the registered descriptor, which is
    // for reading. The escape sequences around it switch bold cyan on and off again, and the sent
    // text leaves the queue.
    EXPECT_EQ(0, ui_trans_send(s));
    EXPECT_EQ("\033[1;36midle\n\033[m", testing::internal::GetCapturedStdout());
    EXPECT_EQ(0, s->send_queue.count);
}

}  // namespace
