#pragma once

#include <signal.h>

// The requests to stop that a deferral holds back.
sigset_t StopSignals();
