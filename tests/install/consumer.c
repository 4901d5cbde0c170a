/* A caller of the installed library, built outside the tree with
 * pkg-config: the public header compiles as C and the library, loaded
 * from its installed place, finds the module installed beside it. */
#include <kavokey_mp.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
    const char *expected = argc > 1 ? argv[1] : "Operation Success!";
    const char *message = GetLastErrorMsg();
    if (message == NULL || strcmp(message, expected) != 0) {
        fprintf(stderr, "GetLastErrorMsg: \"%s\", expected \"%s\"\n", message ? message : "(null)",
                expected);
        return 1;
    }
    printf("%s\n", message);
    return 0;
}
