#!/usr/bin/python3
"""A whole call through the door server's page in real headless Chromium
(Debian's chromium, chromium-driver and python3-selenium), asserting on what
the page's terminal (xterm.js) shows: its buffer, read through JavaScript.

    browser_call.py URL PROFILE_DIR

URL is the page with ?door=ANSWER on a server hosting the answer door
(code ANSWER, started with /AUTOCHARSET) and the keys door (code KEYS) of
tests/e2e/. Prints each check; exits 1 at the first that fails, with the
terminal's rows.
"""
import os
import sys
import time

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

DEADLINE = 30.0

ROWS_JS = """
const t = window.quenderbyTerminal;
if (!t) return null;
const b = t.buffer.active, rows = [];
for (let y = 0; y < t.rows; y++) {
  const line = b.getLine(b.viewportY + y);
  rows.push(line ? line.translateToString(true) : "");
}
return rows;
"""


def main():
    url, profile = sys.argv[1], sys.argv[2]
    options = Options()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--user-data-dir=" + profile, "--window-size=1200,900"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium refuses root without it
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    try:
        run(driver, url)
    finally:
        driver.quit()


def rows(driver):
    return driver.execute_script(ROWS_JS) or []


def wait_for(driver, text, what):
    end = time.monotonic() + DEADLINE
    while time.monotonic() < end:
        screen = rows(driver)
        if any(text in row for row in screen):
            print("ok:", what)
            return screen
        time.sleep(0.05)
    print("failed:", what, "- the terminal shows:")
    for row in rows(driver):
        print("|" + row)
    sys.exit(1)


def check(condition, what, driver):
    if condition:
        print("ok:", what)
        return
    print("failed:", what, "- the terminal shows:")
    for row in rows(driver):
        print("|" + row)
    sys.exit(1)


def run(driver, url):
    driver.get(url)
    size = driver.execute_script("const t = window.quenderbyTerminal; return t && [t.cols, t.rows];")
    check(size == [80, 25], "the terminal is 80 by 25", driver)
    keyboard = driver.find_element(By.CSS_SELECTOR, ".xterm-helper-textarea")

    # A guest (/GUESTS) is named by the server after its node, never asked.
    # The answer door: its splash in code page 437 drawn as the glyphs.
    screen = wait_for(driver, "Ask", "the answer door asks the question")
    check(any("\u2554\u2550\u2550\u2557" in row for row in screen), "box corners drawn", driver)
    check(any("\u2591\u2592\u2593\u2588" in row for row in screen), "shades and a block drawn", driver)
    check(any("Welcome to the grotto \u00e9" in row for row in screen), "an accented letter drawn", driver)
    keyboard.send_keys("Why?" + Keys.ENTER)
    wait_for(driver, "The one answer", "the answer is shown")
    keyboard.send_keys(" ")
    # The door ended: the menu, then the keys door.
    wait_for(driver, "Your choice:", "back at the menu")
    keyboard.send_keys("keys" + Keys.ENTER)
    wait_for(driver, "Keys, then Enter:", "the keys door runs")
    for key in (Keys.ARROW_UP, Keys.ARROW_DOWN, Keys.ARROW_RIGHT, Keys.ARROW_LEFT, Keys.HOME,
                Keys.END, Keys.DELETE, Keys.F1, Keys.BACKSPACE):
        keyboard.send_keys(key)
    keyboard.send_keys(Keys.ENTER)
    wait_for(driver, "You sent 1b5b411b5b421b5b431b5b441b5b481b5b4b7f1b4f5008",
             "arrows, Home, End, Delete, F1 and Backspace as BBS terminals send them")
    keyboard.send_keys(Keys.ENTER)
    wait_for(driver, "Your choice:", "back at the menu again")
    keyboard.send_keys("q" + Keys.ENTER)
    end = time.monotonic() + DEADLINE
    closed = None
    while closed is None and time.monotonic() < end:
        closed = driver.execute_script("return window.quenderbyClosed || null;")
        time.sleep(0.05)
    check(closed is not None and closed.get("code") == 1000, "the call ends with close code 1000 (%r)" % closed, driver)


if __name__ == "__main__":
    main()
