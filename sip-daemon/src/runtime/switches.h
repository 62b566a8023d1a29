/*
 * switches - voxua's process-wide switches: plain integers (gi_) and texts (gs_) set at start-up
 * by the command line (parse_cmd) and the store (set_ksip_default_value, the phone's store
 * configuration), and read by every layer afterwards.  A switch with the value 1 is on.
 * The table below is the one place that names a switch and its initial value.
 */
#pragma once

/* X(name, initial value) */
#define VOXUA_INT_SWITCHES(X)                                                                \
    X(gi_old_ui, 0)                   /* UI dialect: 0 short, 1 older short, 2 "CCP/1.0" */  \
    X(gi_syscfg_type, 0)              /* configuration: 0 command line, 1 env, 2 store */    \
    X(gi_dtmf_pt, 101)                /* RTP payload type of telephone events */             \
    X(gi_is_waiting, 1)               /* call waiting of the accounts by default */          \
    X(gi_spam_filter, 0)              /* drop datagrams matching the spam pattern */         \
    X(gi_omode, 0)                    /* operation mode 1 to 5, 0 default */                 \
    X(gi_outband_dtmf_type, 0)        /* out-of-band DTMF method, 1 telephone events */      \
    X(gi_pound_key_as_digit, 0)       /* '#' is part of the dialled number */                \
    X(gi_no_keepalive, 0)             /* send no keep-alive datagrams */                     \
    X(gi_ptime, -1)                   /* packet time of outgoing calls, -1 none */           \
    X(gi_pmode, 0)                    /* provider mode */                                    \
    X(gi_reg_send_star, 0)            /* until the first registration succeeds */           \
    X(gi_user_agent, 0)               /* User-Agent text from the store's VENID */           \
    X(gi_tos, 0)                      /* IP type of service of the SIP socket, 0 not set */  \
    X(gi_update_system_time, 0)       /* clock from the Date of a registration answer */     \
    X(gi_register_retry_interval, 10) /* s before registering again after a failure */      \
    X(gi_p2p, 0)                      /* peer to peer: 1 on, 2 on with the built-in account*/\
    X(gi_virtual_rb_tone, 0)          /* local ring-back tone */                             \
    X(gi_rc4_crypt, 0)                /* RC4 datagram cipher */                              \
    X(gi_no_ui, 0)                    /* a single line without UI socket */                  \
    X(gi_backup_svr, 0)               /* backup server mode */                               \
    X(gi_ignore_contact, 0)           /* in-dialog requests to the account's server */       \
    X(gi_fast_crypt, 0)               /* fast datagram cipher */                             \
    X(gi_mul_svr, 0)                  /* several accounts shared by the lines */             \
    X(gi_t38, 0)                      /* T.38 fax allowed */                                 \
    X(gi_srv, 0)                      /* DNS SRV switch; nothing reads it */                 \
    X(gi_lc_music_on_hold, 1)         /* tell the UI to play music when held */              \
    X(gi_dispatch, 0)                 /* dispatch mode */                                    \
    X(gi_ignore_reg_409, 0)           /* a 409 to REGISTER only re-arms the refresh */       \
    X(gi_mul_num, 0)                  /* several numbers of one account */                   \
    X(gi_alias_codec, 0)              /* codec lists per account */                          \
    X(gi_pending_lbc, 0)              /* pending calls listed per line */                    \
    X(gi_default_line, 0)             /* line preferred for incoming calls, 0 none */        \
    X(gi_user_type, 0)                /* user type */                                        \
    X(gi_login_logout, 0)             /* login/logout mode */                                \
    X(gi_reg_mode, 0)                 /* registration mode */                                \
    X(gi_exp_mode, 0)                 /* expiry mode */                                      \
    X(gi_link_test, 0)                /* link test mode */                                   \
    X(gi_et263_crypt, 0)              /* ET263 transform */                                  \
    X(gi_et263_crypt_t, 1)            /* its type, 1 to 4 */                                 \
    X(gi_et263_crypt_l, 40)           /* its depth in bytes */                               \
    X(gi_vos_crypt, 0)                /* VOS2000 datagram cipher */                          \
    X(gi_avs_crypt, 0)                /* AVS datagram cipher */                              \
    X(gi_dial_on_hold, 1)             /* input while holding is dialled */                   \
    X(gi_early_media, 0)              /* answer a new INVITE with 183 and SDP */             \
    X(gi_n2c_crypt, 0)                /* N2C datagram cipher */                              \
    X(gi_auto_idle, 0)                /* ms after a call end until idle, 0 off */            \
    X(gi_cid_fw_mode, 0)              /* caller-identity forward mode */                     \
    X(gi_gateway, 0)                  /* gateway mode */                                     \
    X(gi_auth_mode, 1)                /* keep and reuse credentials */                       \
    X(gi_ecm_crypt, 0)                /* ECM datagram cipher */                              \
    X(gi_disable_route_field, 0)      /* serialise messages without Route headers */         \
    X(gi_is_stun, 0)                  /* a STUN server is in use */                          \
    X(gi_max_pending_call, 2)         /* most held or waiting calls of a line */             \
    X(gi_mdebug_p, 0)                 /* media debug, set by the UI text "mdebug" */         \
    X(gi_caller_drop_call_exp, 0)     /* ms until an unanswered outgoing call is given up */ \
    X(keepalive_exp, 10)              /* s between keep-alive checks */                      \
    X(unanswer_exp, 180000)           /* ms an incoming call may ring unanswered */          \
    X(unanswer_fw_exp, 30000)         /* ms before an unanswered call is forwarded */

#define VOXUA_TEXT_SWITCHES(X)                                                               \
    X(gs_rc4_key, "")                 /* key text of the RC4 cipher */

#define VOXUA_DECLARE_INT(name, initial)  extern int name;
#define VOXUA_DECLARE_TEXT(name, initial) extern const char *name;
VOXUA_INT_SWITCHES(VOXUA_DECLARE_INT)
VOXUA_TEXT_SWITCHES(VOXUA_DECLARE_TEXT)
#undef VOXUA_DECLARE_INT
#undef VOXUA_DECLARE_TEXT

/* Puts every switch back to its initial value (for tests; the daemon starts with them). */
void switches_reset(void);
