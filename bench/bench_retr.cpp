// Retrieves one 50 MB message in plain POP3 from a loopback Dovecot, with
// our connection and with curl.
#include "retr_bench.h"

int main(int argc, char** argv) {
    DovecotServer dovecot;
    return RunRetrBench(argc, argv, dovecot, dovecot.port(), ServerConnection::Security::Plain,
                        "pop3://user:pass@127.0.0.1:" + std::to_string(dovecot.port()) + "/1");
}
