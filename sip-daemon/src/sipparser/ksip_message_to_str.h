/*
 * ksip_message_to_str - an ksip_message as SIP text: start line, the headers in one fixed
 * order, a Content-Length computed from the bodies, the empty line and the bodies.
 * The text written with the Route headers is cached in the message and handed out again
 * while no setter has changed the message; a change made without a setter must be followed
 * by ksip_message_force_update, or the old text comes back.
 */
#pragma once

struct ksip_message;

/* dest: a new heap text for the caller to free, or NULL on failure (-1).  skip_routes
 * non-zero leaves out every Route header; such a text is never cached. */
int ksip_message_to_str_route(ksip_message *sip, char **dest, int skip_routes);
int ksip_message_to_str(ksip_message *sip, char **dest);

/* For a message whose first body is 4 raw bytes (a telephone event): those bytes, NULs
 * included, follow the empty line, and the Content-Length line carries the message's own
 * value.  The text is never cached, since a cache holds texts only up to their first NUL. */
int ksip_message_to_str2_route(ksip_message *sip, char **dest, int skip_routes);
int ksip_message_to_str2(ksip_message *sip, char **dest);
