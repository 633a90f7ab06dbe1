// Process entry: everything else lives in the libraries, so the tests can link it.
#include "main/main.h"

int main(int ac, char **av, char **env) {
    (void)ac;  // the interpreter takes no arguments and reads no options
    (void)av;
    return qv_main(env);
}
