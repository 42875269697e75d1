"""Browser tests of the web administration: Debian's headless Chromium, driven
through chromium-driver by Selenium, against the installed tree behind lighttpd on a
private loopback port with the fake accounts (tests/fixtures/accounts).

BrowserTest is the base of every page family's test file (test_<family>.py beside
this one). It starts one web server (the program kvt_web_serve under
with-fake-accounts.sh) and one browser per test class, signs on by sending the HTTP
Basic credentials of an account with every request, and offers checkPage, which
looks at a page as a person would: the expected heading is there, every picture has
loaded, the browser's console shows no error, no tag of the templates ("KVT_SUB_...")
is left, and a screenshot goes to the screenshot folder for a person to look at.

The environment (set by CMake) names the programs and folders: KVT_WEB_SERVE,
KVT_WITH_FAKE_ACCOUNTS, KVT_WEB_ROOT, KVT_CHROMIUM, KVT_CHROMEDRIVER and
KVT_SCREENSHOT_DIR.
"""

import base64
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.support.wait import WebDriverWait

ACCOUNTS = {
    "alice": "alice-secret-1",    # administrator (kvtadmin)
    "bob": "bob-secret-2",        # user (kvtuser)
    "mallory": "mallory-secret-4",  # neither: an outsider
}


class WebServer:
    """kvt_web_serve under the fake accounts; stops when closed."""

    def __init__(self):
        self.process = subprocess.Popen(
            [os.environ["KVT_WITH_FAKE_ACCOUNTS"], os.environ["KVT_WEB_SERVE"]],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        first = self.process.stdout.readline()
        match = re.match(r"PORT (\d+)", first)
        if not match:
            self.process.kill()
            raise RuntimeError("web server did not start: %r" % first)
        self.port = int(match.group(1))
        self.state = self.process.stdout.readline().split(" ", 1)[1].strip()

    def close(self):
        """Stops the server and gives its error log."""
        out, _ = self.process.communicate(input="", timeout=60)
        return out


class BrowserTest(unittest.TestCase):
    server = None
    driver = None

    @classmethod
    def setUpClass(cls):
        cls.server = WebServer()
        cls.profile = tempfile.mkdtemp(prefix="kvt_chromium_")
        options = webdriver.ChromeOptions()
        options.binary_location = os.environ["KVT_CHROMIUM"]
        for argument in ("--headless=new", "--no-sandbox", "--disable-gpu",
                         "--disable-dev-shm-usage", "--no-first-run",
                         "--disable-background-networking", "--disable-extensions",
                         "--window-size=1024,900", "--user-data-dir=" + cls.profile):
            options.add_argument(argument)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        service = Service(executable_path=os.environ["KVT_CHROMEDRIVER"])
        cls.driver = webdriver.Chrome(service=service, options=options)
        cls.driver.execute_cdp_cmd("Network.enable", {})
        cls.screenshots = os.environ.get("KVT_SCREENSHOT_DIR", cls.profile)
        os.makedirs(cls.screenshots, exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        if cls.driver is not None:
            cls.driver.quit()
        shutil.rmtree(cls.profile, ignore_errors=True)
        if cls.server is not None:
            log = cls.server.close()
            # No program may have reported a sanitizer finding.
            if "Sanitizer" in log or "runtime error" in log:
                raise AssertionError("a program reported a sanitizer finding:\n" + log)

    # ---- navigation ----

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.server.port, path)

    def signOnAs(self, account, password=None):
        """Every later request carries this account's Basic credentials."""
        if password is None:
            password = ACCOUNTS[account]
        token = base64.b64encode(("%s:%s" % (account, password)).encode()).decode()
        self.driver.execute_cdp_cmd("Network.setExtraHTTPHeaders",
                                    {"headers": {"Authorization": "Basic " + token}})

    def open(self, path):
        self.consoleErrors()  # what went before does not count for this page
        self.driver.get(self.url(path))

    def clickButton(self, text):
        """Clicks the (first) button whose visible text is `text` and waits for the
        page its form brings."""
        self.consoleErrors()
        for button in self.driver.find_elements(By.TAG_NAME, "button"):
            if button.text.strip() == text:
                # The page being left is marked, so the wait ends only on the new one.
                self.driver.execute_script("window.kvtLeaving = true;")
                button.click()
                WebDriverWait(self.driver, 60, ignored_exceptions=(WebDriverException,)).until(
                    lambda d: d.execute_script(
                        "return window.kvtLeaving !== true && document.readyState === 'complete';"))
                return
        self.fail("no button %r on %s" % (text, self.driver.title))

    def startMainMenu(self, account):
        """The way a person goes: static start page, start page, sign-on, main menu."""
        self.signOnAs(account)
        self.open("/tesquill/admin.htm")
        self.clickButton("Start Tessel Manager")
        self.clickButton("Sign on")

    # ---- what a page must show ----

    def consoleErrors(self):
        # A refusal page comes with the status that fits it (400, 403, 409, and 503 for
        # a save to be tried again), which the browser notes for the page itself;
        # anything else is an error of the page.
        page = self.driver.current_url.split("#")[0]
        return [entry for entry in self.driver.get_log("browser")
                if entry.get("level") == "SEVERE"
                and not (entry.get("message", "").startswith(page + " ")
                         and re.search(r"the server responded with a status of (4\d\d|503)",
                                       entry.get("message", "")))]

    def hidden(self, name):
        fields = self.driver.find_elements(By.CSS_SELECTOR, 'input[type="hidden"][name="%s"]' % name)
        return fields[0].get_attribute("value") if fields else None

    def checkPage(self, shot, heading, title=None, tag_names=False):
        """Checks the page shown now and saves its screenshot as <shot>.png.

        tag_names: the page names some fields by their tags (the language page's
        input-method fields), so a NAME attribute may hold one."""
        d = self.driver
        d.save_screenshot(os.path.join(self.screenshots, shot + ".png"))
        headings = [h.text.strip() for h in d.find_elements(By.CSS_SELECTOR, "h1, h2")]
        self.assertIn(heading, headings, "%s: headings %r" % (shot, headings))
        if title is not None:
            self.assertEqual(d.title, title, shot)
        broken = d.execute_script(
            "return Array.from(document.images)"
            ".filter(i => !i.complete || i.naturalWidth === 0).map(i => i.src);")
        self.assertEqual(broken, [], "%s: pictures not loaded" % shot)
        self.assertEqual(self.consoleErrors(), [], "%s: console errors" % shot)
        # A tag left in the text or in an attribute (the row markers of a list
        # page stay as HTML comments, which no one sees).
        shown = d.execute_script(
            "return [document.title, document.body.innerText].concat("
            "Array.from(document.querySelectorAll('*')).flatMap("
            "e => Array.from(e.attributes).filter(a => !(arguments[0] && a.name === 'name'))"
            ".map(a => a.value))).join('\\n');", tag_names)
        self.assertNotIn("KVT_SUB_", shown, "%s: a template tag is left" % shot)
        # Markup or entities shown as text: a value escaped twice, or a tag that
        # reached the page as text.
        text = d.find_element(By.TAG_NAME, "body").text
        self.assertIsNone(re.search(r"</?[A-Za-z][A-Za-z0-9]*[ >/]|&(lt|gt|amp|quot|#[0-9]+);", text),
                          "%s: raw markup shown as text" % shot)
