/* Each datagram cipher through the transport, both ways, against a far end written from the
 * scheme's description: what the daemon sends opens there, and what that end enciphers reaches
 * the daemon's stack as the request it was. */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cipher_peer_fixture.h"
#include "sipparser/ksip_call_id.h"
#include "sipstack/ksip.h"
#include "sipstack/ksip_transaction.h"
#include "transport_fixture.h"

namespace {

std::string options_text(const std::string &from, const std::string &to, const std::string &call_id,
                         int peer_port)
{
    return wire_text("OPTIONS sip:" + to + "@127.0.0.1 SIP/2.0\n"
                     "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer_port) + ";branch=z9hG4bK" + call_id + "\n"
                     "From: <sip:" + from + "@127.0.0.1>;tag=f" + call_id + "\n"
                     "To: <sip:" + to + "@127.0.0.1>\n"
                     "Call-ID: " + call_id + "@127.0.0.1\n"
                     "CSeq: 1 OPTIONS\n"
                     "Content-Length: 0\n\n");
}

// Both functions are the far end's: open checks what the daemon sends, seal makes what it
// receives. The options must select the same cipher, key and parameters as the two functions use.
struct cipher_case {
    const char                                       *name;
    std::vector<std::string>                          options;
    std::function<std::string(const std::string &)>   seal;   /* the far end enciphers */
    std::function<std::string(const std::string &)>   open;   /* the far end deciphers */
};

// The frame names its account, and this checks it as well as the text. Another account returns a
// string that cannot equal the request, so the comparison fails and shows the id that came.
std::string vos_open(const std::string &wire)
{
    std::string id;
    std::string text = peer_vos_decrypt("pw1001", wire, &id);
    return id == "1001" ? text : "wrong account " + id;
}

// Built at the first call and kept for the run. Where a row leaves an ET263 option out, the far
// end's numbers state the default expected of the daemon: type 1 and depth 40. Where one function
// serves as both seal and open, applying it twice must give the text back.
const std::vector<cipher_case> &cases()
{
    static const std::vector<cipher_case> all = {
        { "fast", { "--fast-crypt" }, peer_fast_encrypt, peer_fast_decrypt },
        { "RC4 with the empty key", { "--rc4-crypt" },
          [](const std::string &t) { return peer_rc4("", t); },
          [](const std::string &t) { return peer_rc4("", t); } },
        { "RC4 with a key", { "--rc4-crypt", "--rc4-key", "k3y-of-test" },
          [](const std::string &t) { return peer_rc4("k3y-of-test", t); },
          [](const std::string &t) { return peer_rc4("k3y-of-test", t); } },
        { "ET263 type 1", { "--et263-crypt" },
          [](const std::string &t) { return peer_et263(1, 40, t); },
          [](const std::string &t) { return peer_et263(1, 40, t); } },
        { "ET263 type 2, depth 37", { "--et263-crypt", "--et263-crypt-type", "2", "--et263-crypt-dep", "37" },
          [](const std::string &t) { return peer_et263(2, 37, t); },
          [](const std::string &t) { return peer_et263(2, 37, t); } },
        { "ET263 type 3", { "--et263-crypt", "--et263-crypt-type", "3" },
          [](const std::string &t) { return peer_et263(3, 40, t); },
          [](const std::string &t) { return peer_et263(3, 40, t); } },
        { "ET263 type 4, depth 9", { "--et263-crypt", "--et263-crypt-type", "4", "--et263-crypt-dep", "9" },
          [](const std::string &t) { return peer_et263(4, 9, t); },
          [](const std::string &t) { return peer_et263(4, 9, t); } },
        { "ECM", { "--ecm-crypt" }, peer_ecm_encrypt, peer_ecm_decrypt },
        { "VOS2000", { "--vos-crypt" },
          [](const std::string &t) { return peer_vos_encrypt("1001", "pw1001", t); }, vos_open },
        { "AVS", { "--avs-crypt" },
          [](const std::string &t) { return peer_avs_encrypt(t, 201, 0x5a); }, peer_avs_decrypt },
        { "N2C", { "--n2c-crypt" }, peer_n2c_encrypt, peer_n2c_decrypt },
    };
    return all;
}

using TransportCipher = TransportTest;

TEST_F(TransportCipher, EachCipherBothWays)
{
    for (const auto &c : cases()) {
        SCOPED_TRACE(c.name);
        // The options change with each cipher, so each gets a fresh fixture. The first round tears
        // down what gtest set up, and gtest's own TearDown ends the last. Without this,
        // transactions of earlier rounds could upset the count of one below.
        TearDown();
        SetUp();
        ASSERT_EQ(0, start(c.options));

        std::string ours = options_text("1001", "2002", "out1", sip_port);
        queue_to_peer(ours);
        pass();
        auto got = received();
        // Fatal, because got[0] is read next; a failure here also ends the loop, leaving the later
        // ciphers untried.
        ASSERT_EQ(1u, got.size());
        EXPECT_NE(ours, got[0]);                             /* it did not go in clear */
        EXPECT_EQ(ours, c.open(got[0]));

        std::string theirs = options_text("2002", "1001", "in1", peer_port);
        deliver(c.seal(theirs));
        // An OPTIONS that was deciphered and parsed opens one non-INVITE server transaction, so
        // the count shows that the request reached the stack.
        ASSERT_EQ(1, transactions(KSIP_NIST));
        ksip_transaction *tr = transaction(KSIP_NIST, 0);
        EXPECT_STREQ("in1", tr->call_id->number);
    }
}

/* The framed ciphers leave alone what is not their frame, so plain keep-alives get through. */
TEST_F(TransportCipher, FramedCiphersPassPlainDatagrams)
{
    // Only the ciphers that can tell their own frame are listed; the others have no such row here.
    for (const char *opt : { "--vos-crypt", "--avs-crypt", "--n2c-crypt" }) {
        SCOPED_TRACE(opt);
        TearDown();
        SetUp();
        ASSERT_EQ(0, start({ opt }));
        // Sent without seal while the cipher is switched on, so the transaction below can only
        // come from the datagram being taken as it stands.
        deliver(options_text("2002", "1001", "plain1", peer_port));
        EXPECT_EQ(1, transactions(KSIP_NIST));
    }
}

}  // namespace
