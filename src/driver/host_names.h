// The host names of the command line in the form the network takes.
#pragma once

#include "driver/run_state.h"

// Rewrites the host of urlArgument and of proxyArgument that holds a byte
// above 0x7F as its IDNA A-label form (platform::idna_to_ascii), every other
// byte of the argument as typed, so that the lookup, SNI, the Host line, the
// request target, the CONNECT line and the certificate's check all take the
// same ASCII name. "http://b\xC3\xBC" "cher.example/f" becomes
// "http://xn--bcher-kva.example/f"; a host in brackets and an ASCII host
// stay as they are. Returns false, with the one line of the refusal
// printed, when a host has no such form or the platform has no converter;
// nothing has been looked up or sent then.
bool convertHostNames(RunState& run);
