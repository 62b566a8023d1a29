/* The handset dialects: the table gi_old_ui chooses, the slots that are called without a
 * check being filled in every table, and the texts every handset gets filled in each. */
#include <gtest/gtest.h>

#include "phone/ui/ui_dialect.h"
#include "runtime/switches.h"

namespace {

TEST(UiDialect, TheSwitchChoosesTheTableOnceAsked)
{
    const struct { int old_ui; const ui_dialect *table; } cases[] = {
        { 0, &ui_dialect_short },
        { 1, &ui_dialect_older },
        { 2, &ui_dialect_ccp },
        { 3, &ui_dialect_short },
        { -1, &ui_dialect_short },
    };
    for (const auto &c : cases) {
        gi_old_ui = c.old_ui;
        handset_dialect_choose();
        EXPECT_EQ(c.table, handset()) << c.old_ui;
    }
    gi_old_ui = 2;                    /* a later change of the switch alone changes nothing */
    handset_dialect_choose();
    gi_old_ui = 0;
    EXPECT_EQ(&ui_dialect_ccp, handset());
    handset_dialect_choose();
    EXPECT_EQ(&ui_dialect_short, handset());
}

TEST(UiDialect, EveryTableFillsTheSlotsCalledDirectly)
{
    for (const ui_dialect *d : { &ui_dialect_short, &ui_dialect_older, &ui_dialect_ccp }) {
        SCOPED_TRACE(d->name);
        EXPECT_NE(nullptr, d->log_sent);
        EXPECT_NE(nullptr, d->registered_text);
        EXPECT_NE(nullptr, d->not_registered_text);
        EXPECT_NE(nullptr, d->logged_out_text);
        EXPECT_NE(nullptr, d->registered_at_once_text);
    }
}

/* An empty slot says nothing: a table that left one of these out would drop a text every
 * handset gets today. */
TEST(UiDialect, EveryTableFillsTheTextsEveryDialectShares)
{
    for (const ui_dialect *d : { &ui_dialect_short, &ui_dialect_older, &ui_dialect_ccp }) {
        SCOPED_TRACE(d->name);
        const void *shared[] = {
            (void *)d->stop_sound,           (void *)d->attended_transfer_done,
            (void *)d->nothing_held,         (void *)d->indication_tone,
            (void *)d->conference,           (void *)d->conference_left_one,
            (void *)d->call_forwarded,       (void *)d->login_asked,
            (void *)d->retrieve_idle,        (void *)d->mode5_transfer_offer,
            (void *)d->mode5_target_dropped, (void *)d->dtmf,
            (void *)d->info_caller,          (void *)d->info_caller_cleared,
            (void *)d->outband_dtmf,         (void *)d->call_waiting_dispatch,
            (void *)d->message,              (void *)d->fax,
            (void *)d->p2p_ready,
        };
        for (size_t i = 0; i < sizeof shared / sizeof shared[0]; i++)
            EXPECT_NE(nullptr, shared[i]) << "shared slot " << i;
    }
}

} // namespace
