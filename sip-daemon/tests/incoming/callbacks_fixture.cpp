/*
 * Every phone a test makes gets the stack callbacks start-up registers, so the tests of the
 * levels below see a received message handled as the daemon handles it.
 */
#include "incoming/sip_callbacks.h"
#include "agent/phone.h"

namespace {

const bool callbacks_named = (phone_set_stack_setup(phone_set_callback), true);

}  // namespace
