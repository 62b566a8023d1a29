# webadmin on a loopback port with the small web root of the tree (web-admin/www).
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
start webadmin "$webadmin_bin" -h 127.0.0.1 -p "$webadmin_port" \
    -r "$SRC/web-admin/www" -i admin/index.html
await "${prog_pids[-1]}" "listening on TCP $webadmin_port" port_taken tcp "$webadmin_port"
echo "    http://127.0.0.1:$webadmin_port/ (the status page: /admin/status.html)"
