#!/usr/bin/env bash
# Builds zel-web-demo, serves the demo's controllers on a free loopback port,
# opens the page in headless chromium at a phone's width, switches the pump
# on from the page, waits for the temperature plots and saves the whole
# page as docs/web.png.
# ZEL_BUILD_DIR chooses the build folder (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
build=${ZEL_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target zel-web-demo

work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cat > "$work/demo.rc" <<'SETTINGS'
[Device 1e61]

Name = Boiler room
Sensor:9e0316631b4aff28 = Flow
Sensor:9e0716631b4aff28 = Outside
Line:0 = Pump
Line:1 = Burner
Line:4 = Door contact
Line:5 = Flow switch
Line:8 = Siren

[Device 2b07]

Name = Relay board

[Device 0a2f]

Name = Garage
Sensor:9e1116631b4aff28 = Garage

SETTINGS
printf '[web]\nsettings = %s\n' "$work/demo.rc" > "$work/zel-web.conf"
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$build"/web/zel-web-demo --config "$work/zel-web.conf" --listen "127.0.0.1:$port" 2> "$work/zel-web.log" &
server=$!

mkdir -p docs
/usr/bin/python3 - "http://127.0.0.1:$port/" docs/web.png "$work/profile" <<'PY'
import sys, time, urllib.request
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

url, out, profile = sys.argv[1:4]
for _ in range(100):
    try:
        urllib.request.urlopen(url + "icon.svg", timeout=1)
        break
    except OSError:
        time.sleep(0.1)
options = webdriver.ChromeOptions()
options.binary_location = "/usr/bin/chromium"
# The sandbox needs user namespaces, which root and many containers lack;
# the browser only loads the local demo page.
for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--hide-scrollbars",
            "--no-first-run", f"--user-data-dir={profile}", "--window-size=400,900"):
    options.add_argument(arg)
driver = webdriver.Chrome(service=Service(executable_path="/usr/bin/chromedriver"), options=options)
try:
    driver.get(url)
    wait = WebDriverWait(driver, 15)
    wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, '.controller[data-key="1e61"] .switch[data-state="off"]'))
    pump = driver.find_element(By.CSS_SELECTOR, '.controller[data-key="1e61"] .switch[data-line="0"]')
    pump.click()
    wait.until(lambda d: pump.get_attribute("aria-checked") == "true" and "pending" not in pump.get_attribute("class"))
    time.sleep(1.5)  # a few polls: temperatures and lamps as they are
    # The plots are fetched when a card is built: wait until every sensor's is drawn.
    WebDriverWait(driver, 90).until(lambda d: all(
        p.find_elements(By.CSS_SELECTOR, "svg") for p in d.find_elements(By.CSS_SELECTOR, ".sensor .plot")))
    height = driver.execute_script("return document.documentElement.scrollHeight")
    driver.set_window_size(400, min(height + 250, 4000))
    driver.execute_script("window.scrollTo(0, 0)")
    time.sleep(0.3)
    driver.save_screenshot(out)
finally:
    driver.quit()
PY
echo "docs/web.png written"
