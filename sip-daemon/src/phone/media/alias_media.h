/*
 * alias_media - an account's own codec list, from the gateway's codec map.
 */
#pragma once

struct alias;

/* Rebuilds the alias's codec list in the gateway's preference order for this account, each
 * codec once, telephone-event last when it is announced in SDP; 0. */
int alias_media_init(alias *a);
