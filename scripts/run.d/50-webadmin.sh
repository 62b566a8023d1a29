# webadmin on a loopback port with the web root the build staged (build/device-content), installed
# as the device has it: the pages, their archives and the handset's pages in $DEVICE_ROOT/www,
# the message catalogues in $DEVICE_ROOT/usr/share/locale.  The admin pages need ADMIN_PASSWORD
# (the factory settings hold one); a store without it gets a new random one.  The password is
# printed with the address.
# Port 80 only when running as root and it is free (vopui fetches its pages there on the
# device); otherwise the first free port from 8080.  WEBADMIN_PORT picks one by hand.
webadmin_bin=$BUILD/web-admin/webadmin
[ -x "$webadmin_bin" ] || return 0
if [ "$RUN_PHASE" = check ]; then
    if [ -n "${WEBADMIN_PORT:-}" ]; then
        webadmin_port=$WEBADMIN_PORT
        uses_port tcp "$webadmin_port" WEBADMIN_PORT "webadmin"
    elif [ "$(id -u)" -eq 0 ] && ! port_taken tcp 80; then
        webadmin_port=80
    else
        webadmin_port=8080
        while port_taken tcp "$webadmin_port" && [ "$webadmin_port" -lt 8180 ]; do
            webadmin_port=$((webadmin_port + 1))
        done
        uses_port tcp "$webadmin_port" WEBADMIN_PORT "webadmin"
    fi
    return 0
fi
content=$BUILD/device-content
rm -rf "$DEVICE_ROOT/www" "$DEVICE_ROOT/usr/share/locale"
mkdir -p "$DEVICE_ROOT/usr/share"
cp -R "$content/www-packed" "$DEVICE_ROOT/www"
cp -R "$content/locale" "$DEVICE_ROOT/usr/share/locale"
syscfgctl_bin=$BUILD/platform/syscfgctl
admin_password=$("$syscfgctl_bin" get ADMIN_PASSWORD 2>/dev/null || true)
if [ -z "$admin_password" ]; then
    admin_password=$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')
    "$syscfgctl_bin" set ADMIN_PASSWORD "$admin_password" >/dev/null
fi
start webadmin "$webadmin_bin" -h 127.0.0.1 -p "$webadmin_port" \
    -r "$DEVICE_ROOT/www" -i admin/index.html
await "${prog_pids[-1]}" "listening on TCP $webadmin_port" port_taken tcp "$webadmin_port"
echo "    http://127.0.0.1:$webadmin_port/ (log in with any user name and the password $admin_password;"
echo "    the status page: /admin/status.html; the handset's lists: /pages/record/outgoing-calls2.xml)"
factory_password=$("$syscfgctl_bin" factory | sed -n 's/^ADMIN_PASSWORD=//p')
if [ "$admin_password" = "$factory_password" ]; then
    summary "the admin pages: http://127.0.0.1:$webadmin_port/ (any user name, the factory password $admin_password: change it there)"
else
    summary "the admin pages: http://127.0.0.1:$webadmin_port/ (any user name, the password $admin_password)"
fi
