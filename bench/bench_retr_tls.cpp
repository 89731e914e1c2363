// Retrieves one 50 MB message over TLS (pop3s) from a loopback Dovecot,
// with our connection and with curl, both trusting only a throw-away CA.
#include "retr_bench.h"
#include "support/test_certificates.h"

int main(int argc, char** argv) {
    TestCertificates certificates;
    certificates.TrustOnlyCa();
    DovecotServer dovecot(certificates.server.certificate, certificates.server.key);
    return RunRetrBench(
        argc, argv, dovecot, dovecot.tlsPort(), ServerConnection::Security::Tls,
        "--cacert '" + certificates.ca + "' pop3s://user:pass@127.0.0.1:" + std::to_string(dovecot.tlsPort()) + "/1");
}
