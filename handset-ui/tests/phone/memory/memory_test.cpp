/*
 * Redial and memory dial on the record's own loop: keys in as panod's packets, screens out on
 * the recording display, "hd" and "hu" at voxua's socket, the dial recorded (or, once, the real one).
 */
#include "memory_fixture.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/ptime.h"
#include "phone/memory/memory.h"
#include "phone/screens/screens.h"
#include "syscfg/syscfg.h"
#include "vop/vopinfo.h"

namespace {

using S = std::vector<std::string>;

const char *const LIST_NOTE = "Tnotify\n<MPress STO to edit\n<MPress CLR to clear\n<MPress END to exit\n";

/* The list's menu packet, from the first location shown, six lines and the closing "\n". */
std::string list_menu(const std::vector<std::string> &lines)
{
    std::string m = "M";
    for (const auto &l : lines)
        m += l + "\n";
    return m + "\n";
}

/* ---- the recall path ---- */

TEST_F(MemoryTest, RecallThenAPauseShowsTheLastNumberAndSndDialsIt)
{
    snprintf(r.last_number, VOPUI_LAST_NUMBER, "%s", "1002");
    ui_client_load_state(&r.ui, "WAITING_FOR_RCL_COMMAND", waiting_for_rcl_command, 1);
    wait_ms(999);
    EXPECT_EQ("WAITING_FOR_RCL_COMMAND", state());
    wait_ms(1);
    EXPECT_EQ("REDIAL", state());
    EXPECT_EQ((S{ "Tdisp\n<M1002\n\nnotify\n<MPress SND to place call\n<MPress END to cancel\n" }),
              screens());

    key("S");
    EXPECT_EQ((S{ "hd", "dial 1002" }), mem_seen);
    EXPECT_EQ(1, r.app_dialing);
    wait_ms(1000);                       /* the daemon's dial report is no new dial until then */
    EXPECT_EQ(0, r.app_dialing);
}

TEST_F(MemoryTest, RedialWithoutALastNumberShowsNothingAndEndsAfterFiveSeconds)
{
    ui_client_load_state(&r.ui, "WAITING_FOR_RCL_COMMAND", waiting_for_rcl_command, 1);
    wait_ms(1000);
    EXPECT_EQ("REDIAL", state());
    EXPECT_EQ(S{}, screens());
    key("S");
    drain_voxua();
    EXPECT_EQ(S{}, mem_seen);
    wait_ms(4999);
    EXPECT_EQ("REDIAL", state());
    wait_ms(1);
    EXPECT_EQ("IDLE", state());

    /* END leaves at once. */
    ui_client_load_state(&r.ui, "REDIAL", redial_state, 5);
    key("B");
    EXPECT_EQ("IDLE", state());
}

/* The second digit's pause opens the list at the position the digits gave: location 12. */
TEST_F(MemoryTest, TheListOpensAtTheLocationTyped)
{
    set_location(12, "555", "Bob");
    set_location(14, "777");
    r.memory_pos = 11;
    ui_client_load_state(&r.ui, "WAITING_FOR_PB_SECOND_INDEX", waiting_for_pb_second_index_state, 1);
    wait_ms(1000);
    EXPECT_EQ("REDIAL MEMORY", state());
    EXPECT_EQ((S{ LIST_NOTE, list_menu({ "<R<Z 12:<Bob>555", "<Z 13:", "<Z 14:777", "<Z 15:",
                                         "<Z 16:", "<Z 17:" }) }),
              screens());

    /* The list has no timeout. */
    wait_ms(60000);
    EXPECT_EQ("REDIAL MEMORY", state());
}

/* From the idle screen, through the recall key's own digit handlers and the dialling screen's
 * own dial, no recorder: RCL 1 2 opens the list at location 12 and SND sends its number to the
 * daemon after "hd", and its release sends nothing more; RCL and the pause show the last number,
 * which SND dials the same way. */
TEST_F(MemoryTest, RecallFromTheIdleScreenDialsThroughTheRealDial)
{
    using namespace std::string_literals;
    set_location(12, "1002", "Bob");
    init_mgw_prefix(&r);                 /* no ENDPOINT_MODE: the number goes out plain */
    memory_set_dial(nullptr);

    ui_client_load_state(&r.ui, "IDLE", idle_state, -1);
    screens();
    key("V");
    EXPECT_EQ("WAITING_FOR_RCL_COMMAND", state());
    key("1");
    EXPECT_EQ("WAITING_FOR_PB_SECOND_INDEX", state());
    key("2");
    EXPECT_EQ("REDIAL MEMORY", state());
    EXPECT_EQ(11, r.memory_pos);
    EXPECT_EQ((S{ LIST_NOTE, list_menu({ "<R<Z 12:<Bob>1002", "<Z 13:", "<Z 14:", "<Z 15:",
                                         "<Z 16:", "<Z 17:" }) }),
              screens());
    key("S");
    drain_voxua();
    EXPECT_EQ((S{ "hd", "1002\0"s }), mem_seen);
    EXPECT_EQ("AWAITING INPUT", state());   /* the dialled screen, waiting for the daemon */
    EXPECT_STREQ("1002", r.last_number);
    EXPECT_EQ(1, r.app_dialing);
    mem_seen.clear();
    key("A");                            /* SND's release on the dialled screen: nothing more */
    drain_voxua();
    EXPECT_EQ(S{}, mem_seen);
    EXPECT_EQ("AWAITING INPUT", state());

    /* The dial left 1002 as the last number: RCL and a second's pause show it. */
    wait_ms(1000);
    mem_seen.clear();
    ui_client_load_state(&r.ui, "IDLE", idle_state, -1);
    screens();
    key("V");
    wait_ms(1000);
    EXPECT_EQ("REDIAL", state());
    EXPECT_EQ((S{ "Tdisp\n<M1002\n\nnotify\n<MPress SND to place call\n<MPress END to cancel\n" }),
              screens());
    key("S");
    drain_voxua();
    EXPECT_EQ((S{ "hd", "1002\0"s }), mem_seen);
    EXPECT_EQ("AWAITING INPUT", state());
}

TEST_F(MemoryTest, ArrowsWrapBetweenTheFirstAndTheLastLocation)
{
    static const struct {
        int         from;
        const char *key;
        int         to;
        const char *first;
    } cases[] = {
        { 0, "l", 98, "<R<Z 99:" }, { 98, "r", 0, "<R<Z 01:" },
        { 5, "r", 6, "<R<Z 07:" },  { 5, "l", 4, "<R<Z 05:" },
        { 5, "V", 5, "<R<Z 06:" },  /* the recall key redraws in place */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " from " + std::to_string(c.from));
        r.memory_pos = c.from;
        ui_client_load_state(&r.ui, "REDIAL MEMORY", redial_memory_state, -1);
        screens();
        key(c.key);
        EXPECT_EQ(c.to, r.memory_pos);
        S s = screens();
        ASSERT_EQ(2u, s.size());
        EXPECT_EQ(0u, s[1].find(std::string("M") + c.first)) << s[1];
    }

    /* At 99 the list goes round: 99, then 1 to 5. */
    r.memory_pos = 98;
    show_phonebook(&r);
    EXPECT_EQ((S{ LIST_NOTE, list_menu({ "<R<Z 99:", "<Z 01:", "<Z 02:", "<Z 03:", "<Z 04:",
                                         "<Z 05:" }) }),
              screens());
}

TEST_F(MemoryTest, ArrowsClickWhenTheAudioIsOpen)
{
    with_audio();
    acp_out = 0;
    ui_client_load_state(&r.ui, "REDIAL MEMORY", redial_memory_state, -1);
    key("r");
    EXPECT_EQ((S{ "port 48 5", "port 32 " + std::to_string(kt_vol), "tone 6" }), mem_seen);
}

TEST_F(MemoryTest, RecallKeyOrDotsInTheRecallWaitOpenTheListOrASpeedDial)
{
    set_location(1, "111");
    setsyscfg("SPNO2", "2222");
    ui_client_load_state(&r.ui, "WAITING_FOR_RCL_COMMAND", waiting_for_rcl_command, 1);
    key("V");
    EXPECT_EQ("REDIAL MEMORY", state());
    EXPECT_EQ(0u, screens().at(1).find("M<R<Z 01:111\n"));

    ui_client_load_state(&r.ui, "WAITING_FOR_RCL_COMMAND", waiting_for_rcl_command, 1);
    key("W");
    EXPECT_EQ((S{ "hd", "dial 2222" }), mem_seen);

    /* An empty speed dial goes back to the idle screen. */
    mem_seen.clear();
    ui_client_load_state(&r.ui, "REDIAL", redial_state, 5);
    key("w");
    EXPECT_EQ("IDLE", state());
    drain_voxua();
    EXPECT_EQ(S{}, mem_seen);
}

/* ---- digits on the list ---- */

TEST_F(MemoryTest, AFirstDigitListsItsLocationsWhenThereIsAChoice)
{
    static const struct {
        const char              *what;
        std::vector<int>         set;
        std::string              menu;   /* "" when nothing is shown */
    } cases[] = {
        { "only 35: nothing to choose", { 35 }, "" },
        { "3 and 35", { 3, 35 }, "M<R3.n3\n<Z35.n35" },
        { "30 and 31 without 3", { 30, 31 }, "M<R<Z30.n30\n<Z31.n31" },
        { "seven lines at most", { 3, 30, 31, 32, 33, 34, 35, 36, 37 },
          "M<R3.n3\n<Z30.n30\n<Z31.n31\n<Z32.n32\n<Z33.n33\n<Z34.n34\n<Z35.n35" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (int l = 1; l <= 99; l++)
            set_location(l, "");
        for (int l : c.set)
            set_location(l, "n" + std::to_string(l));
        memory_forget();
        build_index_phonebook(&r);
        ui_client_load_state(&r.ui, "REDIAL MEMORY", redial_memory_state, -1);
        screens();
        key("3");
        S s = screens();
        if (c.menu.empty()) {
            EXPECT_EQ(S{}, s);
            EXPECT_STREQ("", mem_dialog.redial_digits);
        } else {
            EXPECT_EQ(S{ c.menu }, s);
            EXPECT_STREQ("3", mem_dialog.redial_digits);
        }
    }
}

TEST_F(MemoryTest, TheSecondDigitDialsItsLocation)
{
    set_location(3, "333");
    set_location(35, "3535");
    ui_client_load_state(&r.ui, "REDIAL MEMORY", redial_memory_state, -1);
    key("3");
    key("4");                            /* 34 is empty: nothing */
    drain_voxua();
    EXPECT_EQ(S{}, mem_seen);
    key("5");
    EXPECT_EQ((S{ "hd", "dial 3535" }), mem_seen);

    /* With only 35 set the 3 is not kept, so the 5 is a first digit again. */
    set_location(3, "");
    mem_seen.clear();
    memory_forget();
    build_index_phonebook(&r);
    ui_client_load_state(&r.ui, "REDIAL MEMORY", redial_memory_state, -1);
    key("3");
    key("5");
    drain_voxua();
    EXPECT_EQ(S{}, mem_seen);
}

TEST_F(MemoryTest, SndOrAChoiceDialsTheCurrentEntryAndAnEmptyOneEnds)
{
    set_location(4, "4444");
    r.memory_pos = 3;
    ui_client_load_state(&r.ui, "REDIAL MEMORY", redial_memory_state, -1);
    key("S");
    EXPECT_EQ((S{ "hd", "dial 4444" }), mem_seen);

    mem_seen.clear();
    ui_client_load_state(&r.ui, "REDIAL MEMORY", redial_memory_state, -1);
    ASSERT_EQ(0, fake_display_send(&disp, 0, 'C', "2"));
    ASSERT_GE(app_run_once(0), 1);
    EXPECT_EQ((S{ "hd", "dial 4444" }), mem_seen);

    mem_seen.clear();
    r.memory_pos = 4;
    ui_client_load_state(&r.ui, "REDIAL MEMORY", redial_memory_state, -1);
    key("S");
    EXPECT_EQ("IDLE", state());
    drain_voxua();
    EXPECT_EQ(S{}, mem_seen);
}

TEST_F(MemoryTest, PoundShowsTheDetailAndPoundAgainTheList)
{
    set_location(8, "888", "Eve");
    set_location(9, "999");
    r.memory_pos = 7;
    ui_client_load_state(&r.ui, "REDIAL MEMORY", redial_memory_state, -1);
    screens();
    key("#");
    EXPECT_EQ("REDIAL MEMORY DETAIL", state());
    EXPECT_EQ((S{ "Tdisp\n<M8\n<MEve\n<L888\n\nnotify\n<MPress STO to edit\n<MPress CLR to clear\n"
                  "<MPress END to exit\n" }),
              screens());
    key("#");
    EXPECT_EQ("REDIAL MEMORY", state());
    EXPECT_EQ(0u, screens().at(1).find("M<R<Z 08:<Eve>888\n"));

    r.memory_pos = 8;
    key("#");
    EXPECT_EQ((S{ "Tdisp\n<M9\n<M999\n\nnotify\n<MPress STO to edit\n<MPress CLR to clear\n"
                  "<MPress END to exit\n" }),
              screens());
    wait_ms(30000);                       /* the detail goes back by itself */
    EXPECT_EQ("REDIAL MEMORY", state());

    /* An empty location has no detail. */
    r.memory_pos = 9;
    screens();
    key("#");
    EXPECT_EQ("REDIAL MEMORY", state());
    EXPECT_EQ(S{}, screens());
}

/* ---- editing and clearing ---- */

class MemoryEdit : public MemoryTest {
protected:
    /* STO on location 7 of the list, then the number and the name answered. */
    void edit_seven()
    {
        set_location(7, "777", "Seven");
        r.memory_pos = 6;
        ui_client_load_state(&r.ui, "REDIAL MEMORY", redial_memory_state, -1);
        screens();
        key("Y");
        ASSERT_EQ("EDIT MEMORY NUMBER", state());
        EXPECT_EQ((S{ "i<i1\ndisp\n<Mthe new number:\n<M \n\nnotify\n<MPress END to cancel\n",
                      "SDTMF", "m777" }),
                  screens());
        input("7771");
        EXPECT_EQ((S{ "i<i1\ndisp\n<Mthe new name:\n<M \n\nnotify\n<MPress END to cancel\n",
                      "SALPHABET", "mSeven" }),
                  screens());
        input("Sev");
        EXPECT_EQ((S{ "i<i1\ndisp\n<Mthe new location:\n<M \n\nnotify\n<MPress END to cancel\n",
                      "SDTMF", "m7" }),
                  screens());
    }
    /* The store as saved, read back as another program would. */
    std::string saved(const std::string &key)
    {
        syscfg_reload();
        return store(key);
    }
};

TEST_F(MemoryEdit, ANewLocationReceivesACopy)
{
    edit_seven();
    input("9");
    EXPECT_EQ((S{ "Tdisp\n<MCHANGE?\n\nnotify\n<MPress STO to save\n<MPress END to cancel\n" }),
              screens());
    key("Y");
    EXPECT_EQ("REDIAL MEMORY", state());
    EXPECT_EQ("7771", saved("MDNO09"));
    EXPECT_EQ("Sev", saved("MDNAME09"));
    EXPECT_EQ("777", saved("MDNO07"));
    EXPECT_EQ("Seven", saved("MDNAME07"));
    S s = screens();
    ASSERT_EQ(2u, s.size());
    EXPECT_EQ(0u, s[1].find("M<R<Z 07:<Seven>777\n<Z 08:\n<Z 09:<Sev>7771\n"));
}

/* A location the list never shows would take the entry out of reach: asked again, and STO
 * meanwhile writes nothing. */
TEST_F(MemoryEdit, ALocationOutsideTheListIsAskedAgain)
{
    for (const char *typed : { "150", "0", "", "abc", "100", "99999999999" }) {
        SCOPED_TRACE(typed);
        edit_seven();
        input(typed[0] ? typed : " ");    /* panod sends no empty input */
        EXPECT_EQ((S{ "i<i1\ndisp\n<Mthe new location:\n<M \n\nnotify\n<MPress END to cancel\n",
                      "SDTMF", "m7" }),
                  screens());
        EXPECT_EQ("EDIT MEMORY NUMBER", state());
        key("Y");
        EXPECT_EQ("EDIT MEMORY NUMBER", state());
        EXPECT_EQ("<absent>", store("MDNO150"));
        EXPECT_EQ("<absent>", store("MDNO00"));
        EXPECT_EQ("<absent>", store("MDNO100"));
        EXPECT_EQ("777", store("MDNO07"));
        key("B");
        EXPECT_EQ("REDIAL MEMORY", state());
    }

    /* A good answer after a refused one goes on. */
    edit_seven();
    input("150");
    input("99");
    key("Y");
    EXPECT_EQ("7771", saved("MDNO99"));
    EXPECT_EQ("777", saved("MDNO07"));
}

/* One more input after the question makes the edit a move. */
TEST_F(MemoryEdit, AFourthInputMovesTheEntry)
{
    edit_seven();
    input("9");
    input("x");
    key("Y");
    EXPECT_EQ("7771", saved("MDNO09"));
    EXPECT_EQ("Sev", saved("MDNAME09"));
    EXPECT_EQ("", saved("MDNO07"));
    EXPECT_EQ("", saved("MDNAME07"));

    /* Moved onto itself, the entry stays with its new texts. */
    edit_seven();
    input("7");
    input("x");
    key("Y");
    EXPECT_EQ("7771", saved("MDNO07"));
    EXPECT_EQ("Sev", saved("MDNAME07"));
}

TEST_F(MemoryEdit, EndLeavesTheEntryAsItWas)
{
    edit_seven();
    key("B");
    EXPECT_EQ("REDIAL MEMORY", state());
    EXPECT_EQ("777", store("MDNO07"));
    EXPECT_EQ("<absent>", store("MDNO09"));
}

TEST_F(MemoryTest, ClearEmptiesTheCurrentLocationAndStepsBack)
{
    set_location(1, "111", "One");
    set_location(5, "555", "Five");
    static const struct {
        int pos, after;
    } cases[] = { { 4, 3 }, { 0, 0 } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pos);
        r.memory_pos = c.pos;
        ui_client_load_state(&r.ui, "REDIAL MEMORY", redial_memory_state, -1);
        screens();
        key("C");
        EXPECT_EQ("CLEAR MEMORY NUMBER", state());
        EXPECT_EQ((S{ "Tdisp\n<MCLEAR?\n\nnotify\n<MPress STO to clear\n<MPress END to cancel\n" }),
                  screens());
        key("Y");
        EXPECT_EQ("REDIAL MEMORY", state());
        EXPECT_EQ(c.after, r.memory_pos);
        syscfg_reload();
        EXPECT_EQ("", store(c.pos == 4 ? "MDNO05" : "MDNO01"));
        EXPECT_EQ("", store(c.pos == 4 ? "MDNAME05" : "MDNAME01"));
    }

    /* END keeps it. */
    set_location(2, "222");
    r.memory_pos = 1;
    ui_client_load_state(&r.ui, "REDIAL MEMORY", redial_memory_state, -1);
    key("C");
    key("B");
    EXPECT_EQ("REDIAL MEMORY", state());
    EXPECT_EQ("222", store("MDNO02"));
}

/* ---- the store dialogue ---- */

class MemoryStore : public MemoryTest {
protected:
    /* STO released on the dialling screen with a number typed. */
    void sto_after(const char *number)
    {
        snprintf(r.input_number, sizeof r.input_number, "%s", number);
        oninput_in_memory_speed_number_state(&r.ui, "OnSTOKeyUP", "Z");
        drain_voxua();
        EXPECT_EQ((S{ "hu" }), mem_seen);
        mem_seen.clear();
        EXPECT_EQ("MEMORY SPEED NAME", state());
        EXPECT_EQ(memory_speed_location_state, r.ui.state_table);
        EXPECT_EQ((S{ LOCATION_PROMPT, "SDTMF" }), screens());
    }
    void name_and_store(const char *name)
    {
        EXPECT_EQ(memory_speed_name_state, r.ui.state_table);
        EXPECT_EQ((S{ "i<i1\ndisp\n<MEnter name:\n<M \n\nnotify\n<MPress STO to store name\n",
                      "SALPHABET" }),
                  screens());
        input(name);
        EXPECT_EQ((S{ "Tdisp\n<MStored?\n\nnotify\n<MPress STO to save\n<MPress END to exit\n" }),
                  screens());
        key("Y");
        EXPECT_EQ((S{ "Tdisp\n<MSTORED\n<M \n\nnotify\n<MPress END to exit\n" }), screens());
        EXPECT_EQ("IDLE", state());
        syscfg_reload();
    }
    static constexpr const char *LOCATION_PROMPT =
        "i<i1\ndisp\n<MSpecify a location:\n<M \n\nnotify\n<M.|.. for speed\n<Mdigit for memory\n";
};

TEST_F(MemoryStore, StarTakesTheFirstFreeLocation)
{
    for (int l = 1; l <= 3; l++)
        set_location(l, std::to_string(l * 111));
    set_location(5, "555");
    sto_after("5551234");
    key("*");
    name_and_store("Pizza");
    EXPECT_EQ("5551234", store("MDNO04"));
    EXPECT_EQ("Pizza", store("MDNAME04"));
    EXPECT_EQ("555", store("MDNO05"));
    EXPECT_EQ(6, get_next_free_location());
}

TEST_F(MemoryStore, ATypedLocationIsTakenWithTwoDigits)
{
    sto_after("8080");
    input("7");
    name_and_store("Seven");
    EXPECT_EQ("8080", store("MDNO07"));
    EXPECT_EQ("Seven", store("MDNAME07"));
}

TEST_F(MemoryStore, DotsStoreTheSpeedDials)
{
    sto_after("1111");
    key("w");
    name_and_store("first");
    EXPECT_EQ("1111", store("SPNO1"));
    EXPECT_EQ("first", store("SPNAME1"));

    sto_after("2222");
    key("W");
    name_and_store("second");
    EXPECT_EQ("2222", store("SPNO2"));
    EXPECT_EQ("1111", store("SPNO1"));

    /* The queue key's dot stores nothing under what an earlier dialogue left. */
    sto_after("3333");
    key("q");
    EXPECT_EQ(memory_speed_location_state, r.ui.state_table);
    EXPECT_EQ(S{}, screens());
}

/* Full, or a location outside 1..99 typed: asked again, nothing stored, no "STORED". */
TEST_F(MemoryStore, ALocationOutsideTheListIsAskedAgain)
{
    for (int l = 1; l <= 99; l++)
        set_location(l, "n" + std::to_string(l));
    ASSERT_EQ(0, get_next_free_location());
    sto_after("4242");
    key("*");
    EXPECT_EQ(memory_speed_location_state, r.ui.state_table);
    EXPECT_EQ((S{ LOCATION_PROMPT, "SDTMF" }), screens());

    for (const char *typed : { "150", "0", "100", "x" }) {
        SCOPED_TRACE(typed);
        input(typed);
        EXPECT_EQ(memory_speed_location_state, r.ui.state_table);
        EXPECT_EQ((S{ LOCATION_PROMPT, "SDTMF" }), screens());
    }
    key("Y");                            /* no STO on the location question */
    EXPECT_EQ(memory_speed_location_state, r.ui.state_table);
    EXPECT_EQ("<absent>", store("MDNO00"));
    EXPECT_EQ("<absent>", store("MDNO150"));
    EXPECT_EQ("<absent>", store("MDNO100"));

    /* A good location still goes on, over its old entry. */
    input("12");
    name_and_store("Twelve");
    EXPECT_EQ("4242", store("MDNO12"));
    EXPECT_EQ("Twelve", store("MDNAME12"));
}

TEST_F(MemoryStore, EndAtAnyStepStoresNothing)
{
    sto_after("9999");
    key("B");
    EXPECT_EQ("IDLE", state());
    screens();                      /* the idle screen */
    sto_after("9999");
    input("3");
    screens();
    key("B");
    EXPECT_EQ("IDLE", state());
    screens();
    syscfg_reload();
    EXPECT_EQ("<absent>", store("MDNO03"));

    /* STO before a name was typed stores an empty name. */
    sto_after("9999");
    input("3");
    screens();
    key("Y");
    syscfg_reload();
    EXPECT_EQ("9999", store("MDNO03"));
    EXPECT_EQ("", store("MDNAME03"));
}

/* ---- the index ---- */

TEST_F(MemoryTest, TheIndexCoversEveryLocationAndAnEmptyOneShowsTheEmptyScreen)
{
    for (int i = 0; i < MEMORY_LOCATIONS; i++)
        ASSERT_EQ(i + 1, mem_dialog.pb_index[i]);
    EXPECT_EQ(99, mem_dialog.pb_total);

    /* Before any index the list says so for two seconds, then goes back to idle. */
    memory_forget();
    ui_client_load_state(&r.ui, "REDIAL MEMORY", redial_memory_state, -1);
    vopui_scroll_phonebook(&r.ui, "OnLRKeyPress", nullptr);
    EXPECT_EQ((S{ "Tdisp\n<MEmpty Phonebook\n\nnotify\n<MPress STO to edit\n<MPress END to exit\n" }),
              screens());
    EXPECT_EQ(1, r.memory_pos);
    wait_ms(2000);
    EXPECT_EQ("IDLE", state());

    /* Without the index the list itself goes back to idle. */
    ui_client_load_state(&r.ui, "REDIAL MEMORY", redial_memory_state, -1);
    show_phonebook(&r);
    EXPECT_EQ("IDLE", state());
}

TEST_F(MemoryTest, TextsAreTakenWithAtMost31Characters)
{
    const std::string long_number(40, '5'), long_name(40, 'N');
    set_location(1, long_number, long_name);
    r.memory_pos = 0;
    ui_client_load_state(&r.ui, "REDIAL MEMORY", redial_memory_state, -1);
    show_phonebook(&r);
    S s = screens();
    ASSERT_EQ(2u, s.size());
    /* "<R<Z 01:<" and 31 N's, ">", then the number until the line's 63 characters. */
    std::string line = s[1].substr(1, s[1].find('\n') - 1);
    EXPECT_EQ(63u, line.size());
    EXPECT_EQ("<R<Z 01:<" + std::string(31, 'N') + ">" + std::string(22, '5'), line);

    key("S");
    ASSERT_EQ(2u, mem_seen.size());
    EXPECT_EQ("dial " + std::string(31, '5'), mem_seen[1]);
}

}  // namespace
