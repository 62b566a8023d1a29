/*
 * The ciphers log a line or several per datagram on standard error, which at fuzzing speed
 * fills the run's log by gigabytes.  This asks libFuzzer to close the target's standard error
 * (its own reports and the sanitizers' still get through on a copy it keeps), as if the run
 * had been given -close_fd_mask=2.
 */
#pragma once

#include <vector>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static std::vector<char *> args;
    static char quiet[] = "-close_fd_mask=2";
    args.assign(*argv, *argv + *argc);
    args.push_back(quiet);
    args.push_back(nullptr);
    *argc = (int)args.size() - 1;
    *argv = args.data();
    return 0;
}
