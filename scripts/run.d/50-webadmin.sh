# webadmin on a loopback port with the small web root of the tree (web-admin/www).
# Port 80 only when running as root and it is free (vopui fetches its pages there on the
# device); otherwise the first free port from 8080.  WEBADMIN_PORT picks one by hand.
webadmin_bin=$BUILD/web-admin/webadmin
if [ -x "$webadmin_bin" ]; then
    port_busy() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
    webadmin_port=${WEBADMIN_PORT:-}
    if [ -z "$webadmin_port" ] && [ "$(id -u)" -eq 0 ] && ! port_busy 80; then
        webadmin_port=80
    fi
    if [ -z "$webadmin_port" ]; then
        webadmin_port=8080
        while port_busy "$webadmin_port" && [ "$webadmin_port" -lt 8180 ]; do
            webadmin_port=$((webadmin_port + 1))
        done
    fi
    start webadmin "$webadmin_bin" -h 127.0.0.1 -p "$webadmin_port" \
        -r "$SRC/web-admin/www" -i admin/index.html
    echo "    http://127.0.0.1:$webadmin_port/ (the status page: /admin/status.html)"
fi
