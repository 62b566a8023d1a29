/*
 * 100 calls through the whole phone (the e2e fixture: all four programs, their stand-ins and
 * kamailio in a private device root and network namespace): a sipp caller rings 1001 through
 * the registrar, SND by keyinject answers, the caller's BYE ends the call, and the wait after
 * it returns to IDLE.  Prints whether every call was answered, vopui's heap in use (its SIGUSR1
 * line) after the first 10 calls and after all of them, and its resident anonymous memory at
 * the end.  bench/phone-calls.sh runs it and writes bench/results/phone-calls.md.
 */
#include "phone_fixture.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

PROCESS_TESTS(PhoneCallsBench);

namespace {

class PhoneCallsBench : public PhoneE2E {
protected:
    /* vopui's heap in use, from the line SIGUSR1 makes it print; -1 when it did not come. */
    long heap_in_use()
    {
        const std::string word = "heap in use: ";
        int before = proc_count_output(&vopui, word);
        kill(vopui.pid, SIGUSR1);
        if (proc_wait_output(&vopui, word, 60000, before + 1) != 0)
            return -1;
        std::string text = proc_output(&vopui);
        size_t at = text.rfind(word);
        return at == std::string::npos ? -1 : atol(text.c_str() + at + word.size());
    }

    long rss_anon_kb()
    {
        std::ifstream f("/proc/" + std::to_string(vopui.pid) + "/status");
        std::string line;
        while (std::getline(f, line))
            if (line.rfind("RssAnon:", 0) == 0)
                return atol(line.c_str() + 8);
        return -1;
    }

    /* One call: rung, answered by SND, ended by the caller, back to IDLE.  true when sipp's
     * scenario passed (the 200 came) and the phone is idle again. */
    bool one_call(int n)
    {
        int idle0 = idles();
        start_peer(UAC_ANSWERED, { "127.0.0.1:" + std::to_string(REGISTRAR_PORT) });
        if (peer.pid <= 0 || !in_state("IN RINGING STATE", n) || !keys({ "ok" }))
            return false;
        bool answered = proc_wait_exit(&peer, 60000) == 0;
        if (!in_state("IN WAITING CALL END STATE", n) || proc_advance(&vopui, 2000) != 0)
            return false;
        return answered && in_state("IDLE", idle0 + 1);
    }
};

TEST_F(PhoneCallsBench, HundredCallsAnsweredByTheKeypad)
{
    ASSERT_NO_FATAL_FAILURE(start_registered());
    const int calls = 100;
    int answered = 0;
    long heap10 = -1;
    for (int n = 1; n <= calls; n++) {
        if (one_call(n))
            answered++;
        else
            ADD_FAILURE() << "call " << n << " failed\n" << out();
        if (n == 10)
            heap10 = heap_in_use();
    }
    long heap100 = heap_in_use();
    long rss = rss_anon_kb();
    printf("calls answered: %d of %d\n", answered, calls);
    printf("vopui heap in use after 10 calls: %ld bytes\n", heap10);
    printf("vopui heap in use after %d calls: %ld bytes (%+ld)\n", calls, heap100, heap100 - heap10);
    printf("vopui RssAnon after %d calls: %ld kB\n", calls, rss);
    EXPECT_EQ(calls, answered);
}

}  // namespace
