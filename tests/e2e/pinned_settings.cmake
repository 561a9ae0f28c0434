# Writes the build settings of the pinned end-to-end app once the test certificates exist (script mode):
# pins of the test server's key and the test CA's key, read from the pins file make-certs wrote with the
# openssl CLI, and a dev CA file that trusts the test CA and the two other CAs the attackers' chains lead to.
#   cmake -DCERTS=dir -DOUT=dir -DLOGIN_HOST=host:port -DPROBE_TARGETS=ip:port -DTEMPLATE=file -P this
file(STRINGS "${CERTS}/pins" lines)
set(pins "")
foreach(line IN LISTS lines)
    if(line MATCHES "^(server|ca) (.+)$")
        list(APPEND pins "${CMAKE_MATCH_2}")
    endif()
endforeach()
list(LENGTH pins count)
if(NOT count EQUAL 2)
    message(FATAL_ERROR "${CERTS}/pins names no server and CA pins")
endif()
set(trusted "")
foreach(ca ca second-ca twin-ca)
    file(READ "${CERTS}/${ca}.pem" pem)
    string(APPEND trusted "${pem}")
endforeach()
file(WRITE "${OUT}/trusted.pem" "${trusted}")
set(TOLVANE_LOGIN_HOST_RESOLVED "${LOGIN_HOST}")
set(TOLVANE_PROBE_TARGETS "${PROBE_TARGETS}")
set(TOLVANE_DEV_CA "${OUT}/trusted.pem")
string(JOIN "," TOLVANE_PINNED_KEYS ${pins})
# A prepared connection gives up soon, so that a row can hold a handshake past it in seconds.
set(TOLVANE_PREPARE_WITHIN_MS "${PREPARE_WITHIN_MS}")
configure_file("${TEMPLATE}" "${OUT}/tolvane_config.h" @ONLY)
