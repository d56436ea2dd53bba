# Helpers shared by the SSH test-server scripts (sourced, not run). Expects $env_file to be set.

# A TCP port on 127.0.0.1 that nothing listens on.
free_port() {
    local port
    while true; do
        port=$(shuf -i 20000-60000 -n 1)
        (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
    done
}

# One value the running server's env file records.
setting() { sed -n "s/^$1=//p" "$env_file" 2>/dev/null; }
