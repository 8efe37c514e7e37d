#!/usr/bin/env python3
"""The shipped zel-web in a real browser (Debian's chromium, driven by
chromedriver through python3-selenium), on emulated hidraw controllers
(zel-hidraw-emulator, which gives the environment to run zel-web in under
umockdev's preload and takes commands on its standard input): the page lists the controllers with
the settings file's names, a click or a key on a toggle reaches the
controller as the exact command report, a failed switch shows its reason,
an input changed on the emulator lights its lamp within a second, an unplug
greys the controller and a replug brings it back, read within a second
(twenty times over), zelctl switches a line beside it and the page shows
it, a sensor's last hour is drawn as a plot with an accessible name, every
control has an accessible name, a name changed in the settings file by
another program shows within two seconds, a controller zel-web may not
open is explained with its node, the reason and the fix, and a listener
beyond loopback shows only its login page until the right password is
given.

Skipped (exit 77, with the reason) where chromium, chromedriver or
selenium is missing.

    browser_test.py --web build/web/zel-web --emulator build/tests/hidraw/zel-hidraw-emulator \
                    --zelctl build/zelctl/zelctl
"""
import argparse
import json
import os
import queue
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

SKIP = 77


def skip(reason):
    print(f"SKIPPED: {reason}", flush=True)
    sys.exit(SKIP)


try:
    from selenium import webdriver
    from selenium.common.exceptions import (StaleElementReferenceException, TimeoutException,
                                            WebDriverException)
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    skip("python3-selenium is not installed (scripts/deps.sh installs it)")

ARGS = None


def wait(driver, timeout=10):
    """Waits on the page: an element looked up again may be one a page that
    was just replaced or rebuilt no longer has, which is asked again."""
    return WebDriverWait(driver, timeout, ignored_exceptions=(StaleElementReferenceException,))

SETTINGS = """[Device 1e61]
Name = Boiler room
Line:0 = Pump
Line:4 = Door contact
Line:9 = Siren
Sensor:0000000000001028 = Boiler flow
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def find_browser():
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    driver = shutil.which("chromedriver") or ("/usr/bin/chromedriver" if os.path.exists("/usr/bin/chromedriver") else None)
    if not chromium:
        skip("chromium is not installed (scripts/deps.sh installs it)")
    if not driver:
        skip("chromedriver is not installed (package chromium-driver; scripts/deps.sh installs it)")
    return chromium, driver


def start_browser(profile):
    chromium, driver = find_browser()
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    # The sandbox needs user namespaces, which root and many containers do
    # not have; this browser only ever loads the local page under test.
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--no-first-run", "--no-default-browser-check", "--disable-extensions",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                f"--user-data-dir={profile}", "--window-size=420,900"):
        options.add_argument(arg)
    try:
        return webdriver.Chrome(service=Service(executable_path=driver), options=options)
    except WebDriverException as e:
        skip(f"chromium does not start here: {e.msg}")


class Emulator:
    """zel-hidraw-emulator's controllers, with zel-web (and others) on them."""

    def __init__(self, folder, controllers, host="127.0.0.1", config="", user=None, first=()):
        """`user`: the user the emulator and zel-web run as (None: this one);
        `first`: emulator commands run before zel-web starts."""
        self.folder = folder
        self.port = free_port()
        self.settings = os.path.join(folder, "vevezuveru.rc")
        with open(self.settings, "w") as f:
            f.write(SETTINGS)
        conf = os.path.join(folder, f"zel-web-{self.port}.conf")
        with open(os.open(conf, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
            f.write(f"[web]\nsettings = {self.settings}\n{config}")
        if user is not None:
            for path in (folder, self.settings, conf):
                os.chown(path, user, -1)
        self.url = f"http://127.0.0.1:{self.port}"
        command = [ARGS.emulator]
        for c in controllers:
            command += ["-c", c]
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1,
                                        user=user)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        # Without a program the emulator prints the environment to run them in:
        #   env LD_PRELOAD=... UMOCKDEV_DIR=... PROGRAM
        self.environment = dict(os.environ)
        while True:
            line = self.lines.get(timeout=10).strip()
            if line.startswith("env ") and line.endswith(" PROGRAM"):
                for setting in line.split()[1:-1]:
                    name, value = setting.split("=", 1)
                    self.environment[name] = value
                break
        for text in first:
            self.command(text)
        self.log = open(os.path.join(folder, f"zel-web-{self.port}.log"), "w")
        self.web = subprocess.Popen([ARGS.web, "--config", conf, "--listen", f"{host}:{self.port}"],
                                    env=self.environment, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=self.log, user=user)
        end = time.monotonic() + 10
        while True:
            try:
                urllib.request.urlopen(self.url + "/icon.svg", timeout=1)
                break
            except OSError:
                if time.monotonic() > end or self.web.poll() is not None:
                    raise RuntimeError("zel-web did not start: " + self.stderr())
                time.sleep(0.05)

    def run(self, program, *args):
        """Another program on the same controllers; its standard output."""
        return subprocess.run([program, *args], env=self.environment, capture_output=True, text=True, timeout=30,
                              check=True).stdout

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))

    def command(self, text):
        """Runs an emulator command; the lines it printed."""
        while not self.lines.empty():
            self.lines.get_nowait()
        # An unknown command prints one error line: the end of the answer.
        self.process.stdin.write(text + "\nend-of-answer 0\n")
        self.process.stdin.flush()
        out = []
        while True:
            line = self.lines.get(timeout=10)
            if line.startswith("error: unknown command"):
                return out
            out.append(line)

    def stderr(self):
        self.log.flush()
        with open(self.log.name) as f:
            return f.read()

    def stop(self):
        self.web.terminate()
        try:
            self.web.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.web.kill()
            self.web.wait()
        try:
            self.process.stdin.write("quit\n")
            self.process.stdin.flush()
            self.process.wait(timeout=10)
        except (OSError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait()
        self.log.close()


def sent_commands(emulator, device):
    """The command reports (id 4) a device took since the last look, as hex."""
    reports = [line.rsplit("  ", 1)[1].split()[:8] for line in emulator.command(f"log {device}")
               if line.startswith("HIDIOCSFEATURE")]
    return [" ".join(r) for r in reports if r[0] == "04"]


def controller(driver, key):
    return driver.find_element(By.CSS_SELECTOR, f'.controller[data-key="{key}"]')


# Looked up again at each look of a wait: a card rebuilt meanwhile (its
# lines or sensors changed) leaves an element found earlier stale.
def switch(driver, key, line):
    return controller(driver, key).find_element(By.CSS_SELECTOR, f'.switch[data-line="{line}"]')


def settled(driver, key, line, checked):
    e = switch(driver, key, line)
    return e.get_attribute("aria-checked") == checked and "pending" not in e.get_attribute("class")


def lamp_on(driver, key, line):
    lamp = controller(driver, key).find_element(By.CSS_SELECTOR, f'.input[data-line="{line}"] .lamp')
    return "on" in lamp.get_attribute("class").split()


def unnamed_controls(driver):
    """Every control and image whose accessible name is empty."""
    found = []
    for e in driver.find_elements(By.CSS_SELECTOR, 'button, input, select, textarea, a, [role="switch"], [role="img"]'):
        if e.is_displayed() and not (e.accessible_name or "").strip():
            found.append(e.get_attribute("outerHTML")[:120])
    return found


class PageOnLoopback(unittest.TestCase):
    """Controller 1 (1e61): input module in slot 0, output module in slot 1,
    older firmware. Controller 2 (2b2b): the base lines only."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="zel_web_browser_")
        cls.emulator = Emulator(cls.folder, ["1e61,hw=460000F4,version=3000000,sensor=0000000000001028:21.5", "2b2b"])
        cls.driver = start_browser(os.path.join(cls.folder, "profile"))
        cls.driver.get(cls.emulator.url + "/")
        cls.wait = wait(cls.driver)
        cls.wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, ".controller .switch[data-state='off']")) >= 12)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.emulator.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_the_page_lists_the_controllers_with_their_names(self):
        boiler = controller(self.driver, "1e61")
        self.assertEqual(boiler.find_element(By.TAG_NAME, "h2").text, "Boiler room")
        self.assertEqual(controller(self.driver, "2b2b").find_element(By.TAG_NAME, "h2").text, "Device #2b2b")
        outputs = [b.get_attribute("aria-label") for b in boiler.find_elements(By.CSS_SELECTOR, ".switch")]
        self.assertEqual(outputs, ["Pump", "Output #1", "Output #2", "Output #3",
                                   "Output #8", "Siren", "Output #10", "Output #11"])
        inputs = [i.find_element(By.CSS_SELECTOR, ".name").text for i in boiler.find_elements(By.CSS_SELECTOR, ".input")]
        self.assertEqual(inputs, ["Door contact", "Input #1", "Input #2", "Input #3"])
        self.assertIn("Connected at /dev/hidraw", boiler.find_element(By.CSS_SELECTOR, ".where").text)

    def test_a_toggle_sends_the_exact_command_and_shows_the_confirmed_state(self):
        sent_commands(self.emulator, 1)
        switch(self.driver, "1e61", 9).click()
        self.wait.until(lambda d: settled(d, "1e61", 9, "true"))
        # Report 4, code 28, the action word for slot 1's second line on.
        self.assertEqual(sent_commands(self.emulator, 1), ["04 1c 00 00 04 02 00 00"])
        self.assertIn("relays on: 9", "\n".join(self.emulator.command("show 1")))
        # By keyboard: Space on the focused switch.
        switch(self.driver, "1e61", 9).send_keys(Keys.SPACE)
        self.wait.until(lambda d: settled(d, "1e61", 9, "false"))
        self.assertEqual(sent_commands(self.emulator, 1), ["04 1c 00 00 08 02 00 00"])

    def test_a_failed_switch_shows_its_reason(self):
        self.emulator.command("fail 2 set 5 4 1")  # EIO on the next command report
        switch(self.driver, "2b2b", 0).click()

        def problem(d):
            p = controller(d, "2b2b").find_element(By.CSS_SELECTOR, ".problem.switching")
            return p.text if p.is_displayed() and "not switched on" in p.text else None

        self.assertIn("did not take the command", self.wait.until(problem))
        self.assertEqual(switch(self.driver, "2b2b", 0).get_attribute("aria-checked"), "false")
        self.emulator.command("clear 2")

    def test_an_input_changed_on_the_emulator_lights_its_lamp_within_a_second(self):
        self.assertFalse(lamp_on(self.driver, "1e61", 6))
        self.emulator.command("input 1 2 1")
        within_a_second = WebDriverWait(self.driver, 1.0, poll_frequency=0.02,
                                        ignored_exceptions=(StaleElementReferenceException,))
        within_a_second.until(lambda d: lamp_on(d, "1e61", 6))
        self.emulator.command("input 1 2 0")
        within_a_second.until(lambda d: not lamp_on(d, "1e61", 6))

    def test_an_unplug_greys_the_controller_and_a_replug_brings_it_back(self):
        self.emulator.command("unplug 2")
        self.wait.until(lambda d: "offline" in controller(d, "2b2b").get_attribute("class").split())
        self.assertEqual(controller(self.driver, "2b2b").find_element(By.CSS_SELECTOR, ".where").text, "Not connected")
        self.assertFalse(controller(self.driver, "2b2b").find_element(By.CSS_SELECTOR, ".switch").is_enabled())
        self.emulator.command("replug 2")
        self.wait.until(lambda d: "offline" not in controller(d, "2b2b").get_attribute("class").split())
        self.assertEqual(len(self.driver.find_elements(By.CSS_SELECTOR, ".controller")), 2)

    def test_a_replugged_controller_is_read_within_a_second_of_coming_back(self):
        def back(d):
            return "offline" not in controller(d, "2b2b").get_attribute("class").split()

        def read(d):
            states = [e.get_attribute("aria-checked") for e in controller(d, "2b2b").find_elements(By.CSS_SELECTOR, ".switch")]
            return states and all(state in ("true", "false") for state in states)

        within_a_second = WebDriverWait(self.driver, 1.0, poll_frequency=0.02,
                                        ignored_exceptions=(StaleElementReferenceException,))
        for round in range(20):
            self.emulator.command("unplug 2")
            self.wait.until(lambda d: not back(d))
            # It comes back as it left: its first poll changes nothing, and
            # the page must still hear that it has been read.
            self.emulator.command("replug 2")
            self.wait.until(back)
            within_a_second.until(read, f"replug {round + 1}: its lines are still unknown a second after it came back")

    def test_a_name_changed_in_the_settings_file_shows_within_two_seconds(self):
        title = lambda d: controller(d, "2b2b").find_element(By.TAG_NAME, "h2").text
        self.assertEqual(title(self.driver), "Device #2b2b")
        # As an editor saves: a new file put in place of the old one.
        changed = self.emulator.settings + ".new"
        with open(changed, "w") as f:
            f.write(SETTINGS + "\n[Device 2b2b]\nName = Garage\nLine:1 = Gate\n")
        os.replace(changed, self.emulator.settings)
        within_two_seconds = WebDriverWait(self.driver, 2.0, poll_frequency=0.05,
                                           ignored_exceptions=(StaleElementReferenceException,))
        within_two_seconds.until(lambda d: title(d) == "Garage")
        self.assertEqual(switch(self.driver, "2b2b", 1).get_attribute("aria-label"), "Gate")
        # A file that stops at an error keeps the names that loaded, said once.
        with open(changed, "w") as f:
            f.write("[Device 2b2b\nName = Broken\n")
        os.replace(changed, self.emulator.settings)
        wait(self.driver).until(lambda d: "no longer loads" in self.emulator.stderr())
        self.assertEqual(title(self.driver), "Garage")
        with open(changed, "w") as f:
            f.write(SETTINGS)
        os.replace(changed, self.emulator.settings)
        within_two_seconds.until(lambda d: title(d) == "Device #2b2b")
        self.assertEqual(self.emulator.stderr().count("no longer loads"), 1)

    def test_zelctl_switches_beside_it_and_the_page_shows_it(self):
        self.emulator.run(ARGS.zelctl, "set", "1e61", "1=on", "--settings", self.emulator.settings)
        self.wait.until(lambda d: switch(d, "1e61", 1).get_attribute("aria-checked") == "true")
        switch(self.driver, "1e61", 1).click()
        self.wait.until(lambda d: settled(d, "1e61", 1, "false"))
        shown = json.loads(self.emulator.run(ARGS.zelctl, "show", "1e61", "--json"))
        self.assertEqual([o["state"] for o in shown["outputs"] if o["line"] == 1], ["off"])

    def test_a_sensor_shows_its_last_hour_as_a_named_plot(self):
        self.wait.until(lambda d: controller(d, "1e61").find_elements(By.CSS_SELECTOR, '.sensor .plot svg[role="img"]'))
        plot = controller(self.driver, "1e61").find_element(By.CSS_SELECTOR, '.sensor .plot svg[role="img"]')
        self.assertEqual(plot.accessible_name, "Boiler flow, the last hour: 21.5 °C")
        self.assertLessEqual(plot.size["width"], controller(self.driver, "1e61").size["width"])

    def test_every_control_has_an_accessible_name(self):
        self.assertEqual(unnamed_controls(self.driver), [])
        for e in self.driver.find_elements(By.CSS_SELECTOR, ".switch"):
            self.assertIn(e.get_attribute("aria-checked"), ("true", "false", "mixed"))
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, "script:not([src])"), [])


NOBODY = 65534


class ControllerItMayNotOpen(unittest.TestCase):
    """A controller whose node zel-web may not open (mode 000; as root,
    zel-web and the emulator run as nobody, whom the mode stops)."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="zel_web_locked_")
        self.user = None
        if os.geteuid() == 0:
            reach = subprocess.run([ARGS.web, "--version"], user=NOBODY, capture_output=True)
            if reach.returncode != 0:
                self.skipTest("started as root, and nobody cannot run " + ARGS.web)
            self.user = NOBODY
            os.chmod(self.folder, 0o755)
        self.emulator = Emulator(self.folder, ["4c4c"], user=self.user, first=["mode 1 000"])
        self.driver = start_browser(os.path.join(self.folder, "profile"))

    def tearDown(self):
        self.driver.quit()
        self.emulator.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_the_page_and_the_log_say_which_node_why_and_what_to_do(self):
        told = "Controller 4c4c on /dev/hidraw0 cannot be opened: Permission denied."
        self.driver.get(self.emulator.url + "/")
        item = wait(self.driver).until(
            lambda d: d.find_elements(By.CSS_SELECTOR, '#unopenable li[data-node="/dev/hidraw0"]'))[0]
        self.assertIn(told, item.text)
        self.assertIn("udev rule", item.text)
        self.assertFalse(self.driver.find_element(By.ID, "empty").is_displayed(),
                         "a controller that is there is not \"no controller\"")
        self.assertEqual(self.emulator.stderr().count(told), 1)
        self.assertIn("udev rule", self.emulator.stderr())


class LoginBeyondLoopback(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="zel_web_login_")
        hashed = subprocess.run([ARGS.web, "--hash-password"], input="open sesame\n", capture_output=True,
                                text=True, check=True).stdout
        cls.emulator = Emulator(cls.folder, ["3c3c"], host="0.0.0.0", config=hashed + "insecure_http = true\n")
        cls.driver = start_browser(os.path.join(cls.folder, "profile"))

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.emulator.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_the_login_page_guards_the_controllers(self):
        d = self.driver
        self.assertIn("plain HTTP on 0.0.0.0", self.emulator.stderr())
        d.get(self.emulator.url + "/")
        self.assertTrue(d.current_url.endswith("/login"), d.current_url)
        self.assertEqual(d.find_elements(By.CSS_SELECTOR, ".controller"), [])
        self.assertEqual(unnamed_controls(d), [])
        d.find_element(By.ID, "password").send_keys("open sesame?")
        d.find_element(By.ID, "login").click()
        wait(d).until(lambda d: d.find_element(By.ID, "message").text == "Wrong password.")
        time.sleep(1.1)  # the wait after one failure
        d.find_element(By.ID, "password").send_keys("open sesame" + Keys.ENTER)
        wait(d).until(lambda d: d.find_elements(By.CSS_SELECTOR, '.controller[data-key="3c3c"] .switch'))
        self.assertTrue(d.find_element(By.ID, "logout").is_displayed())
        self.assertNotIn("open sesame", self.emulator.stderr())
        d.find_element(By.ID, "logout").click()
        wait(d).until(lambda d: d.current_url.endswith("/login"))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--web", required=True)
    parser.add_argument("--emulator", required=True)
    parser.add_argument("--zelctl", required=True)
    ARGS, rest = parser.parse_known_args()
    find_browser()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
