# Helpers shared by the FTPS test-server scripts (sourced, not run).

# Prints a TCP port on 127.0.0.1 that nothing listens on, from a random start in 20000-59999.
# With $1 = N, prints the first of N consecutive free ports (a passive range).
pick_free_ports() {
  local count=${1:-1} attempt base offset busy
  for attempt in $(seq 1 200); do
    base=$((20000 + RANDOM % 40000))
    busy=0
    for offset in $(seq 0 $((count - 1))); do
      if ss -Hltn "sport = :$((base + offset))" | grep -q .; then busy=1; break; fi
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
    ss -Hltn "sport = :$port" | grep -q . && return 0
    sleep 0.1
  done
  return 1
}

# A random password of hexadecimal digits.
random_password() {
  openssl rand -hex 12
}

# Stops the process whose PID is in file $1 (if it still runs) and waits for it to end.
stop_by_pid_file() {
  local pid_file=$1 pid
  [[ -f "$pid_file" ]] || return 0
  pid=$(cat "$pid_file")
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && kill -9 "$pid" 2>/dev/null || true
  fi
  rm -f "$pid_file"
}
