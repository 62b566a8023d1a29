/* Accounts and contacts: lifetime, the compares lookups walk with, the choice of account for
 * an outgoing call, and the account's own codec list. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "agent/group.h"
#include "phone/media/alias_media.h"
#include "phone/media/line_sdp.h"
#include "phone/media/mg_info.h"
#include "phone/calls/phone_call.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "agent/contact.h"
#include "signalling_fixture.h"
#include "sipparser/ksip_rfc3264.h"
#include "syscfg/syscfg.h"

namespace {

using AliasTest = SignallingTest;

// An alias made by alias_init lives in the caller's memory and is marked OBJ_MAGIC_INIT; one from
// alias_create is marked OBJ_MAGIC_HEAP. alias_destroy reads that mark, so here the struct
// survives with its mark while its contents go. Both destroy functions answer -1 to a null object.
TEST_F(AliasTest, InPlaceAliasReleasesItsContentsButNotItself)
{
    // The switch has to be set before the alias is made: codec_ctx is filled at that moment with
    // the switch at 1, and stays null for the heap alias made further down with it at 0.
    gi_alias_codec = 1;
    alias a;
    ASSERT_EQ(0, alias_init(&a, g));
    EXPECT_EQ(OBJ_MAGIC_INIT, a.hdr.magic);
    EXPECT_NE(nullptr, a.codec_ctx);
    contact *c = contact_create(&a);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(OBJ_MAGIC_HEAP, c->hdr.magic);
    EXPECT_EQ(1, c->i_cseq);
    EXPECT_EQ(1, c->i_dialog_cseq);
    // Heap copies, because destroying the alias frees the contact's texts too; a literal here
    // would end up in free.
    c->s_dial_digits = strdup("1001");
    c->s_password = strdup("secret");
    klist_push_back(&a.contacts, c);
    a.s_server = strdup("10.0.0.2");
    EXPECT_EQ(0, alias_destroy(&a));     /* frees contact and texts (the leak checker sees it) */
    EXPECT_EQ(OBJ_MAGIC_INIT, a.hdr.magic);
    EXPECT_EQ(-1, alias_destroy(nullptr));
    EXPECT_EQ(-1, contact_destroy(nullptr));

    gi_alias_codec = 0;
    alias *heap = alias_create(g);
    EXPECT_EQ(OBJ_MAGIC_HEAP, heap->hdr.magic);
    EXPECT_EQ(nullptr, heap->codec_ctx);
    EXPECT_EQ(0, alias_destroy(heap));
}

// The number compares answer 0 when one of the account's contacts has exactly that number and 1
// when none has, also for a null key. get_contact_by_dial_digits differs: it falls back to the
// first contact, so a non-null result alone does not prove a match.
TEST_F(AliasTest, NumberComparesSearchEveryContact)
{
    alias *a = add_account(0, { "1001", "1002", "1003", "1004" });
    for (const char *n : { "1001", "1002", "1003", "1004" }) {
        SCOPED_TRACE(n);
        EXPECT_EQ(0, alias_cmp(a, (void *)n));
        EXPECT_EQ(0, alias_search_by_dial_digits(a, (void *)n));
        EXPECT_STREQ(n, get_contact_by_dial_digits(a, n)->s_dial_digits);
    }
    EXPECT_EQ(1, alias_cmp(a, (void *)"9999"));
    EXPECT_EQ(1, alias_cmp(a, nullptr));
    EXPECT_EQ(1, alias_search_by_dial_digits(a, (void *)"100"));   /* whole numbers only */
    /* A number nobody has: the first contact, not NULL. */
    EXPECT_EQ(klist_first(&a->contacts), get_contact_by_dial_digits(a, "9999"));
    EXPECT_STREQ("1001", get_dial_digits(a));

    // These two stay out of the account's list and are not destroyed, which is why literals can
    // serve as their numbers.
    contact x{}, y{};
    contact_init(&x, a);
    contact_init(&y, a);
    EXPECT_EQ(-1, contact_cmp(&x, &y));                /* no digits: never a match */
    // "1" sorts before "2", giving -1, and the swapped call gives 1. As -1 is also the answer for
    // missing digits or a null contact, it does not by itself tell an order.
    x.s_dial_digits = (char *)"1";
    y.s_dial_digits = (char *)"2";
    EXPECT_EQ(-1, contact_cmp(&x, &y));
    EXPECT_EQ(1, contact_cmp(&y, &x));
    EXPECT_EQ(-1, contact_cmp(nullptr, &x));

    // With no contacts there is no first one to fall back on, so both lookups give null.
    alias *empty = add_account(1, {});
    EXPECT_EQ(nullptr, get_dial_digits(empty));
    EXPECT_EQ(nullptr, get_contact_by_dial_digits(empty, "1001"));
}

// A match (0) takes three things at once: a forward type other than 0, a number that is not empty,
// and a dialled number belonging to the account. Each failing row breaks one of them; the last
// dials 9999, which the account does not have.
TEST_F(AliasTest, ForwardCompareNeedsTypeAndNumber)
{
    alias *a = add_account(0, { "1001", "1002" });
    static const struct { int type; const char *number; const char *dialled; int rc; } cases[] = {
        { 2, "",     "1001", -1 },       /* type without a number does not forward */
        { 2, "8001", "1002", 0 },
        { 0, "8001", "1001", -1 },
        { 1, "8001", "9999", -1 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.number + " " + c.dialled);
        a->i_forward_type = c.type;
        free(a->s_forward_number);
        a->s_forward_number = strdup(c.number);
        EXPECT_EQ(c.rc, alias_forward_cmp(a, (void *)c.dialled));
    }
}

TEST_F(AliasTest, IdStateAndTransactionCompares)
{
    // The ids 3 and 5 differ from the places in the list, so a lookup that went by position would
    // not find b under 5.
    alias *a = add_account(3, { "1001", "1002" });
    alias *b = add_account(5, { "2001" });
    int id = 5;
    EXPECT_EQ(b, group_get_alias_by_id(g, &id));
    EXPECT_EQ(1, alias_id_cmp(a, &id));
    // Contacts count from 0: index 1 is the second number, 1002, and index 3 lies past the two
    // this account has.
    int idx = 1;
    EXPECT_STREQ("1002", alias_get_contact_by_id(a, &idx)->s_dial_digits);
    idx = 3;
    EXPECT_EQ(nullptr, alias_get_contact_by_id(a, &idx));

    // No transaction lives at this address. The compares must go by pointer value alone, since
    // following it would crash.
    auto *tr = reinterpret_cast<ksip_transaction *>(0x1234);
    // Set on the last contact, so that alias_transaction_cmp has to look past the first. Its "no
    // match" is -1, where the other transaction compares here answer 1.
    auto *second = static_cast<contact *>(klist_last(&a->contacts));
    second->reg_trans = tr;
    EXPECT_EQ(0, alias_transaction_cmp(a, tr));
    EXPECT_EQ(-1, alias_transaction_cmp(b, tr));
    EXPECT_EQ(0, contact_transaction_cmp(second, tr));
    EXPECT_EQ(1, contact_transaction_cmp(klist_first(&a->contacts), tr));
    b->sub_trans = tr;
    b->last_bye_trans = tr;
    b->last_inv_trans = tr;
    EXPECT_EQ(0, alias_subtrans_cmp(b, tr));
    EXPECT_EQ(0, alias_bye_transaction_cmp(b, tr));
    EXPECT_EQ(0, alias_inv_transaction_cmp(b, tr));
    EXPECT_EQ(1, alias_subtrans_cmp(a, tr));
    EXPECT_EQ(1, alias_bye_transaction_cmp(a, tr));
    EXPECT_EQ(1, alias_inv_transaction_cmp(a, tr));

    // klist_do hands the counter to alias_registered_count for each account. An account that is
    // still unregistering does not count, so only b does.
    int count = 0;
    b->i_state = ALIAS_REGISTERED;
    a->i_state = ALIAS_UNREGISTERING;
    klist_do(&g->aliases, &count, alias_registered_count);
    EXPECT_EQ(1, count);
    EXPECT_EQ(b, get_registered_alias(g));
}

/* The account and number a dialled text picks, in the three account modes. */
TEST_F(AliasTest, HashDigitSelectsAccountOrNumber)
{
    for (int id : { 0, 1, 2, 3 })
        add_account(id, { id == 0 ? "1001" : id == 1 ? "2001" : id == 2 ? "3001" : "4001",
                          "5002", "5003", "5004" })->i_state = ALIAS_REGISTERED;
    // With mul_svr the account is i_id digit + 1: "#15551234" gives i_id 2 and leaves "5551234".
    // With mul_num the number is index digit - 1: "#3555" gives index 2, while "#7555" would need
    // index 6 of four numbers. The prefix is cut off even when the choice fails.
    static const struct {
        int mul_svr, mul_num; const char *dial; int rc; int id; int index; const char *left;
    } cases[] = {
        { 1, 0, "#15551234", 0, 2, 0, "5551234" },   /* digit 1: account number 2 */
        { 1, 0, "#05551234", 0, 1, 0, "5551234" },
        { 1, 0, "5551234",   0, 2, 0, "5551234" },   /* no prefix: account number 0 + 2 */
        { 1, 0, "#3555",    -1, 0, 0, "555" },       /* i_id 4 does not exist */
        { 0, 1, "#3555",     0, 0, 2, "555" },       /* digit 3: number 4 on the handset */
        { 0, 1, "#1555",     0, 0, 0, "555" },
        { 0, 1, "555",       0, 0, 0, "555" },
        { 0, 1, "#7555",    -1, 0, 0, "555" },       /* no such number */
        { 0, 0, "#1555",     0, 0, 0, "555" },       /* plain mode: first registered account */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.dial) + " svr " + std::to_string(c.mul_svr));
        gi_mul_svr = c.mul_svr;
        gi_mul_num = c.mul_num;
        // A writable copy, as the prefix is removed in place.
        char dial[32];
        strcpy(dial, c.dial);
        // Both outputs start as non-null junk, so the failing rows prove that the call itself sets
        // them to null.
        alias *a = (alias *)1;
        contact *ct = (contact *)1;
        EXPECT_EQ(c.rc, alias_select_for_dial(g, dial, &a, &ct));
        EXPECT_STREQ(c.left, dial);
        if (c.rc == 0) {
            ASSERT_NE(nullptr, a);
            EXPECT_EQ(c.id, a->i_id);
            EXPECT_EQ(c.index, ct->i_index);
        } else {
            EXPECT_EQ(nullptr, a);
            EXPECT_EQ(nullptr, ct);
        }
    }
}

TEST_F(AliasTest, SelectionNeedsARegisteredAccount)
{
    // Account 2 is the one "#1" picks, so the first refusal comes from its state and not from a
    // missing id.
    alias *a = add_account(2, { "1001" });
    char dial[16] = "#1555";
    alias *out;
    contact *ct;
    gi_mul_svr = 1;
    EXPECT_EQ(-1, alias_select_for_dial(g, dial, &out, &ct));    /* i_id 2 is not registered */
    gi_mul_svr = 0;
    EXPECT_EQ(-1, alias_select_for_dial(g, dial, &out, &ct));
    gi_p2p = 2;                                                 /* built-in account stands in */
    EXPECT_EQ(0, alias_select_for_dial(g, dial, &out, &ct));
    EXPECT_EQ(a, out);
    // The argument is not an i_id: 0 returns the account whose i_id is 2.
    EXPECT_EQ(nullptr, get_alias_by_id(g, -1));
    EXPECT_EQ(a, get_alias_by_id(g, 0));
}

/* The account's codec list: its preference read from the configuration source, each codec of
 * the map once (g729a adds nothing after g729), telephone-event last. */
TEST_F(AliasTest, CodecListFollowsThePreferenceOnce)
{
    gi_alias_codec = 1;
    gi_outband_dtmf_type = 1;
    gi_dtmf_pt = 101;
    alias *a = add_account(0, { "1001" });
    ASSERT_NE(nullptr, a->codec_ctx);                 /* made with the alias under gi_alias_codec */
    for (int source : { 1, 2 }) {                     /* the environment, then the store */
        SCOPED_TRACE(source);
        gi_syscfg_type = source;
        // Both sources hold the same text in both rounds, and gi_syscfg_type decides which is
        // read. The second round also shows that alias_media_init replaces the list: appending
        // would give six entries instead of three.
        ASSERT_EQ(0, setsyscfg("P0_AUDIO_CODEC_PREFERENCE", "g729,g729a,ulaw"));
        setenv("P0_AUDIO_CODEC_PREFERENCE", "g729,g729a,ulaw", 1);
        ASSERT_EQ(0, alias_media_init(a));
        std::vector<std::string> rtpmaps;
        // The array ends with a null entry. A codec without an attribute is listed as an empty
        // text, so the compare below fails readably instead of crashing.
        for (int i = 0; a->codec_ctx->audio_medias[i]; i++) {
            auto *attr = static_cast<sdp_attribute *>(
                ksip_list_get(a->codec_ctx->audio_medias[i]->a_attributes, 0));
            rtpmaps.push_back(attr && attr->a_att_value ? attr->a_att_value : "");
        }
        EXPECT_EQ((std::vector<std::string>{ "18 G729/8000", "0 PCMU/8000",
                                             "101 telephone-event/8000" }), rtpmaps);
        unsetenv("P0_AUDIO_CODEC_PREFERENCE");
    }
    gi_syscfg_type = 0;
}

} // namespace
