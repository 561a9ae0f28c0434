# A throw-away CA and server certificates for the tests, made with the openssl CLI at build time.
# Only the test processes trust this CA.
find_program(OPENSSL_EXECUTABLE openssl REQUIRED)
set(TOLVANE_TEST_CERTS_DIR ${CMAKE_BINARY_DIR}/test-certs)
set(_certs
    ${TOLVANE_TEST_CERTS_DIR}/ca.pem
    ${TOLVANE_TEST_CERTS_DIR}/server.pem
    ${TOLVANE_TEST_CERTS_DIR}/server.key
    ${TOLVANE_TEST_CERTS_DIR}/wronghost.pem
    ${TOLVANE_TEST_CERTS_DIR}/nameonly.pem
    ${TOLVANE_TEST_CERTS_DIR}/addressonly.pem
    ${TOLVANE_TEST_CERTS_DIR}/untrusted.pem
    ${TOLVANE_TEST_CERTS_DIR}/expired.pem
    ${TOLVANE_TEST_CERTS_DIR}/othersigned.pem
    ${TOLVANE_TEST_CERTS_DIR}/chained.pem
    ${TOLVANE_TEST_CERTS_DIR}/second-ca.pem
    ${TOLVANE_TEST_CERTS_DIR}/twin-ca.pem
    ${TOLVANE_TEST_CERTS_DIR}/second-signed.pem
    ${TOLVANE_TEST_CERTS_DIR}/twin-signed.pem
    ${TOLVANE_TEST_CERTS_DIR}/appended.pem
    ${TOLVANE_TEST_CERTS_DIR}/attacker.key
    ${TOLVANE_TEST_CERTS_DIR}/ed25519.pem
    ${TOLVANE_TEST_CERTS_DIR}/pins)
add_custom_command(
    OUTPUT ${_certs}
    COMMAND ${CMAKE_COMMAND} -E env OPENSSL=${OPENSSL_EXECUTABLE}
            sh ${PROJECT_SOURCE_DIR}/scripts/make-certs test ${TOLVANE_TEST_CERTS_DIR}
    DEPENDS ${PROJECT_SOURCE_DIR}/scripts/make-certs
    COMMENT "Making the test CA and certificates"
    VERBATIM)
add_custom_target(tolvane_test_certs DEPENDS ${_certs})
