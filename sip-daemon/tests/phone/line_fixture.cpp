/*
 * Gives line tests a group in the test phone, lines with a UI socket, calls with a dialog, and a
 * clock they move by hand. SetUp empties the shared event record and makes it accept again, so a
 * test does not see what the one before it left. Once record_events has swapped the global line
 * table, events raised on a line end up in record.
 */
#include "line_fixture.h"
#include "line_recorder_fixture.h"

#include <utility>

#include "base/ptime.h"
#include "agent/call.h"
#include "agent/group.h"
#include "agent/line.h"
#include "phone/machine/line_tables.h"
#include "runtime/ksock.h"
#include "runtime/scratch.h"
#include "sipstack/ksip_dialog.h"

std::vector<int> recorded_events;
bool record_refuse = false;

namespace {

int record(int event, void *)
{
    // Stored before the answer is given, so a refused event is on record too.
    recorded_events.push_back(event);
    return record_refuse ? -1 : 0;
}

}  // namespace

void LineTest::SetUp()
{
    PhoneTest::SetUp();
    ASSERT_EQ(0, gs_buffer_create());
    g = group_create(&ph);
    ASSERT_NE(nullptr, g);
    klist_push(&ph.group_list, g);
    recorded_events.clear();
    record_refuse = false;
}

void LineTest::TearDown()
{
    // The table is global and would otherwise stay swapped for the next test.
    line_state_handle_select(0);
    PhoneTest::TearDown();
    gs_buffer_release();
}

line *LineTest::add_line(int id)
{
    line *l = line_create(g);
    l->id = id;
    klist_push_back(&g->lines, l);
    give_ui_socket(l);
    return l;
}

call *LineTest::with_dialog(line *l, const char *call_id, const char *local, const char *remote)
{
    call *c = call_create(l);
    c->dialog = test_dialog(call_id, local, remote);
    EXPECT_NE(nullptr, c->dialog);
    return c;
}

std::vector<std::string> LineTest::take_texts(line *l)
{
    std::vector<std::string> out;
    ksock *s = ksock_find(&socks, l->ui_fd);
    while (auto *b = s ? static_cast<send_buf *>(klist_pop(&s->send_queue)) : nullptr) {
        std::string t(reinterpret_cast<const char *>(b->buf), (size_t)b->len);
        if (!t.empty() && t.back() == '\0')
            t.pop_back();
        out.push_back(t);
        send_buf_destroy(b);
    }
    return out;
}

std::vector<std::pair<ktimer_fn, void *>> LineTest::armed()
{
    std::vector<std::pair<ktimer_fn, void *>> out;
    for (auto *t = static_cast<ktimer_item *>(klist_first(&timer.timers)); t;
         t = static_cast<ktimer_item *>(klist_next(&timer.timers, t)))
        out.emplace_back(t->callback, t->arg);
    return out;
}

void LineTest::advance(int ms)
{
    // The clock moves first, since ktimer_run compares the due times with it.
    ptime_fake_advance_ms(ms);
    ktimer_run(&timer);
}

void LineTest::record_events()
{
    line_state_handle = line_recorder(record);
}
