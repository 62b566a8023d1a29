/*
 * syscfgctl - reads and writes configuration store keys by hand.
 *   syscfgctl get KEY            prints the value; exit 1 when the key is not set
 *   syscfgctl set KEY VALUE...   sets one or more KEY VALUE pairs and saves them
 *   syscfgctl list               prints every KEY=value of the store
 *   syscfgctl reset              puts the factory values back and saves them
 *   syscfgctl factory            prints the factory store file
 * The store lives under DEVICE_ROOT when that is set, as for every program of the phone.
 */
#include "syscfg/syscfg.h"

#include <cstdio>
#include <cstring>

static int usage(void)
{
    fprintf(stderr, "usage: syscfgctl get KEY | set KEY VALUE [KEY VALUE]... | list | reset | factory\n");
    return 2;
}

static void print_pair(const char *key, const char *value, void *)
{
    printf("%s=%s\n", key, value);
}

static int cmd_set(int argc, char **argv)
{
    if (argc < 4 || argc % 2 != 0)
        return usage();
    for (int i = 2; i + 1 < argc; i += 2) {
        if (setsyscfg(argv[i], argv[i + 1]) < 0) {
            fprintf(stderr, "syscfgctl: the store refuses key \"%s\" or its value\n", argv[i]);
            return 1;
        }
    }
    return syscfg_save() < 0 ? 1 : 0;
}

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    const char *cmd = argv[1];
    if (strcmp(cmd, "get") == 0 && argc == 3) {
        const char *v = getsyscfg(argv[2]);
        if (!v)
            return 1;
        printf("%s\n", v);
        return 0;
    }
    if (strcmp(cmd, "set") == 0)
        return cmd_set(argc, argv);
    if (strcmp(cmd, "list") == 0 && argc == 2) {
        syscfg_foreach(print_pair, nullptr);
        return 0;
    }
    if (strcmp(cmd, "reset") == 0 && argc == 2)
        return syscfg_reset() < 0 || syscfg_save() < 0 ? 1 : 0;
    if (strcmp(cmd, "factory") == 0 && argc == 2) {
        fputs(syscfg_factory_text(), stdout);
        return 0;
    }
    return usage();
}
