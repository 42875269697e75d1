"""What the tests of the ways through the menus share (test_menu_flows.py for the
administrator, test_user_flows.py for the ordinary user): the files a flow wrote,
put back afterwards, and the lines a page shows about whose settings it holds and
what happened."""

import os

from selenium.webdriver.common.by import By
from selenium.webdriver.support.select import Select

from kvt_browser import BrowserTest

WATCHED = ("tessel/userbase", "tessel/prodbase/configs")


def snapshot(root):
    """Every file below the watched folders: path relative to root -> content."""
    files = {}
    for top in WATCHED:
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in names:
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    files[os.path.relpath(path, root)] = f.read()
    return files


class FlowTest(BrowserTest):
    def setUp(self):
        self.root = os.environ["KVT_WEB_ROOT"]
        self.original = snapshot(self.root)
        self.before = dict(self.original)
        self.addCleanup(self.putBack)

    def putBack(self):
        """The watched files as they were before the test."""
        after = snapshot(self.root)
        for path in after:
            full = os.path.join(self.root, path)
            if path not in self.original:
                os.remove(full)
            elif after[path] != self.original[path]:
                with open(full, "wb") as f:
                    f.write(self.original[path])
        self.before = dict(self.original)

    # ---- helpers ----

    def changedFiles(self):
        """The watched files a flow created or changed. The system-wide language file
        that the language pages make once, with no settings, when it is missing, and the
        settings lock that the first save makes (empty; whether an earlier test left it
        depends on the order the tests ran in) do not count."""
        after = snapshot(self.root)
        made_once = ("tessel/userbase/SysDef/envvars.kvt", "tessel/userbase/.kvt_settings.lock")
        return sorted(p for p in after if self.before.get(p) != after[p]
                      and not (p in made_once and p not in self.before))

    def whose(self):
        lines = self.driver.find_elements(By.CSS_SELECTOR, "p.whose")
        return lines[0].text.strip() if lines else None

    def notice(self):
        notes = self.driver.find_elements(By.CSS_SELECTOR, ".notice")
        return notes[0].text.strip() if notes else None

    def mainMenuButtons(self):
        return [b.text.strip() for b in self.driver.find_elements(By.CSS_SELECTOR, "main button")]

    def pick(self, name):
        """Picks a name in a list page (marked "* " when it has settings of its own),
        which fills the name field, as a person does."""
        listed = Select(self.driver.find_element(By.ID, "pick"))
        for option in listed.options:
            if option.text.strip().removeprefix("* ") == name:
                listed.select_by_visible_text(option.text.strip())
                return
        self.fail("%s is not listed" % name)

    def configureTerminal(self, name):
        terminal = os.path.join(self.root, "tessel/prodbase/configs/%s.tlt" % name)
        with open(terminal, "w") as f:
            f.write("")
        self.before = snapshot(self.root)

    def setField(self, ident, value):
        """Sets the field of that id (or, failing that, of that name) to value."""
        fields = self.driver.find_elements(By.ID, ident) or \
            self.driver.find_elements(By.NAME, ident)
        self.assertTrue(fields, "no field " + ident)
        field = fields[0]
        if field.tag_name == "select":
            Select(field).select_by_value(value)
        else:
            field.clear()
            field.send_keys(value)
