# Helpers shared by the test-server scripts (sourced, not run). Every server runs on 127.0.0.1 from a
# temporary folder, is stopped only by the PID it recorded at start, and any system user it needs is
# created for the run and removed when the run stops. Functions reading settings expect $env_file.

# One value the running server's env file records.
setting() { sed -n "s/^$1=//p" "$env_file" 2>/dev/null | head -n1; }

port_in_use() { ss -Hltn "sport = :$1" | grep -q .; }

# Prints a TCP port on 127.0.0.1 that no socket uses, below the kernel's range of ports for outgoing
# connections (a port from that range can be taken by a client's connection between this check and the
# server's bind). With $1 = N, prints the first of N consecutive free ports (a passive range).
free_port() {
  local count=${1:-1} base offset busy lowest
  read -r lowest _ </proc/sys/net/ipv4/ip_local_port_range
  ((lowest > 12000)) || lowest=32768
  for _ in $(seq 1 200); do
    base=$((10000 + RANDOM % (lowest - 10000 - count)))
    busy=0
    for offset in $(seq 0 $((count - 1))); do
      if ss -Htan "sport = :$((base + offset))" | grep -q .; then busy=1; break; fi
    done
    [[ $busy -eq 0 ]] && { echo "$base"; return 0; }
  done
  echo "no free port found" >&2
  return 1
}

# Writes a test CA and a server certificate for 127.0.0.1 and localhost into folder $1:
# ca.pem, server.pem (certificate), server.key.
make_test_certificates() {
  local folder=$1
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Tarnwick Test CA" \
    -keyout "$folder/ca.key" -out "$folder/ca.pem" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$folder/server.key" -out "$folder/server.csr" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n' >"$folder/server.ext"
  openssl x509 -req -in "$folder/server.csr" -CA "$folder/ca.pem" -CAkey "$folder/ca.key" \
    -CAcreateserial -days 2 -extfile "$folder/server.ext" -out "$folder/server.pem" 2>/dev/null
  chmod 0600 "$folder/ca.key" "$folder/server.key"
}

# Waits until something accepts TCP connections on 127.0.0.1:$1 (up to ~10 s) while PID $2 lives.
wait_for_port() {
  local port=$1 pid=$2
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || return 1
    port_in_use "$port" && return 0
    sleep 0.1
  done
  return 1
}

# A random password of hexadecimal digits.
random_password() { openssl rand -hex 12; }

# True when PID $1 runs and, with $2, its command name is $2 (a PID reused by another program after
# our server ended is left alone).
is_our_process() {
  local pid=$1 name=${2:-}
  [[ "$pid" =~ ^[0-9]+$ ]] && kill -0 "$pid" 2>/dev/null || return 1
  [[ -z "$name" || "$(cat "/proc/$pid/comm" 2>/dev/null)" == "$name" ]]
}

# Stops PID $1 (command name $2, optional): TERM, a wait of up to 5 s, then KILL.
stop_pid() {
  local pid=$1 name=${2:-}
  is_our_process "$pid" "$name" || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 1 50); do is_our_process "$pid" "$name" || return 0; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
}

# Stops the process whose PID is in file $1 (command name $2, optional) and removes the file.
stop_by_pid_file() {
  [[ -f "$1" ]] || return 0
  stop_pid "$(cat "$1")" "${2:-}"
  rm -f "$1"
}

# useradd and userdel give up while another process holds the lock on /etc/passwd: retry a while.
retry() {
  for _ in $(seq 1 50); do "$@" && return 0; sleep 0.2; done
  "$@"
}

# Creates system user $1 with home $2 and shell $3 for this run (idempotent).
create_test_user() {
  local user=$1 home=$2 shell=${3:-/bin/bash}
  id "$user" >/dev/null 2>&1 || retry useradd --no-create-home --home-dir "$home" --shell "$shell" "$user"
}

# Removes system user $1 if it exists.
remove_test_user() {
  [[ -n "$1" ]] && id "$1" >/dev/null 2>&1 || return 0
  retry userdel "$1" 2>/dev/null || true
}

# Removes users whose name starts with one of the prefixes given and whose home ($2 of the passwd
# line) is gone, or whose marker folder is gone: what a run that never stopped its server left behind.
remove_stale_test_users() {
  local user home prefix
  while IFS=: read -r user _ _ _ _ home _; do
    for prefix in "$@"; do
      [[ "$user" == "$prefix"* && ! -d "$home" ]] && remove_test_user "$user"
    done
  done </etc/passwd
  return 0
}
