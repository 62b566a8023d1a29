/* The handset dialects: the table gi_old_ui chooses, and the slots that are called without a
 * check being filled in every table. */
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
    }
}

} // namespace
