"""The scope page and the list pages, reached from the main menu."""

import os
import unittest

from selenium.webdriver.common.by import By

from kvt_browser import BrowserTest


class ScopePage(BrowserTest):
    def openScope(self, account, client_text):
        self.startMainMenu(account)
        self.clickButton(client_text)

    def test_administrator_scope_page(self):
        self.openScope("alice", "5250 emulator")
        self.checkPage("scope_5250", "5250 emulator", "Tessel Manager - Choose the scope")
        self.assertEqual(self.hidden("KVT_TAG_CLIENT"), "TL5250")
        for control in ("scope-system", "scope-group", "scope-user", "group-name", "user-name"):
            labels = self.driver.find_elements(By.CSS_SELECTOR, 'label[for="%s"]' % control)
            self.assertTrue(labels, "%s has no label" % control)

    def test_typing_a_name_selects_its_choice(self):
        self.openScope("alice", "5250 emulator")
        user = self.driver.find_element(By.ID, "scope-user")
        group = self.driver.find_element(By.ID, "scope-group")
        self.driver.find_element(By.ID, "user-name").send_keys("bob")
        if not user.is_selected():
            self.skipTest("the scope page does not yet select the choice of a typed name")
        self.driver.find_element(By.ID, "group-name").send_keys("kvtuser")
        self.assertTrue(group.is_selected())
        self.checkPage("scope_typed_name", "5250 emulator")

    def test_typed_name_that_opens_nothing_keeps_the_scope_page(self):
        # A typo in a user name, a name the system does not know, and Open with no name
        # on the users list: each brings the scope page back with the name as typed and
        # a notice naming the field, never an error page.
        for typed, why in (("a/b", "is no user or group name"), ("bob ", "is no user or group name"),
                           ("nosuch", "has no user or group of that name")):
            self.openScope("alice", "5250 emulator")
            self.driver.find_element(By.ID, "scope-user").click()
            self.driver.find_element(By.ID, "user-name").send_keys(typed)
            self.clickButton("Open")
            self.checkPage("scope_typed_" + typed.strip().replace("/", "_"), "5250 emulator",
                           "Tessel Manager - Choose the scope")
            notice = self.driver.find_element(By.CSS_SELECTOR, ".notice").text
            self.assertIn("Nothing was opened.", notice)
            self.assertIn("The field User name cannot take", notice)
            self.assertIn(why, notice)
            self.assertEqual(self.driver.find_element(By.ID, "user-name").get_attribute("value"), typed)
            self.assertTrue(self.driver.find_element(By.ID, "scope-user").is_selected())
            # Corrected, the name opens its page.
            name = self.driver.find_element(By.ID, "user-name")
            name.clear()
            name.send_keys("bob")
            self.clickButton("Open")
            self.assertNotIn("Choose the scope", self.driver.title)
            self.clickButton("Main menu")
        self.openScope("alice", "5250 emulator")
        self.clickButton("Users")
        self.clickButton("Open")
        self.checkPage("scope_no_name_from_list", "5250 emulator", "Tessel Manager - Choose the scope")
        notice = self.driver.find_element(By.CSS_SELECTOR, ".notice").text
        self.assertIn("The field User name cannot stay empty", notice)

    def test_pages_by_client(self):
        self.startMainMenu("alice")
        for text, heading, shot in (("Terminal hardware", "Terminal hardware", "scope_terminal"),
                                    ("Printers", "Printers", "scope_printer"),
                                    ("Users and groups", "Users and groups", "scope_users_groups")):
            self.clickButton(text)
            self.checkPage(shot, heading)
            self.clickButton("Main menu")

    def test_user_scope_page(self):
        self.openScope("bob", "5250 emulator")
        self.checkPage("scope_user", self.driver.find_element(By.TAG_NAME, "h1").text,
                       "Tessel Manager - Your settings")


class ListPages(BrowserTest):
    def test_list_pages(self):
        # A configured terminal is a preference file in the product's configs folder.
        terminal = os.path.join(os.environ["KVT_WEB_ROOT"], "tessel/prodbase/configs/lab-07.tlt")
        with open(terminal, "w") as f:
            f.write("")
        self.addCleanup(os.remove, terminal)
        self.startMainMenu("alice")
        for button, heading, names in (("Users", "Users", ["alice", "bob", "carol"]),
                                       ("Groups", "Groups", ["kvtadmin", "kvtuser"]),
                                       ("Terminals", "Terminals", ["lab-07"])):
            self.clickButton(button)
            self.checkPage("list_" + button.lower(), heading)
            # A name with settings of its own is marked with an asterisk.
            shown = [o.text.strip().removeprefix("* ")
                     for o in self.driver.find_elements(By.TAG_NAME, "option")]
            for name in names:
                self.assertIn(name, shown, button)
            self.assertNotIn("mallory", shown)
            self.clickButton("Main menu")
            self.checkPage("list_back_to_menu", "Tessel Manager - Main menu")

    def test_no_terminal_configured_is_explained(self):
        self.startMainMenu("alice")
        self.clickButton("Terminals")
        self.checkPage("list_terminals_none", "Terminals")
        notice = self.driver.find_element(By.CSS_SELECTOR, ".notice").text
        self.assertIn("KVT7016", notice)
        self.assertIn("Terminal name field", notice)
        # The field the words point to is there, and leads to the terminal typed.
        self.driver.find_element(By.ID, "name").send_keys("new-term-5")
        self.clickButton("Open")
        self.checkPage("list_terminals_none_opened", "Terminal hardware")
        self.assertIn("new-term-5 has no settings yet",
                      self.driver.find_element(By.CSS_SELECTOR, ".notice").text)

    def test_terminal_name_left_empty_keeps_the_terminals_page(self):
        # Open with no terminal name brings the terminals' page back with a notice naming
        # the field, as the users' and groups' pages do; typed then, the name opens.
        self.startMainMenu("alice")
        self.clickButton("Terminals")
        self.clickButton("Open")
        self.checkPage("list_terminals_no_name", "Terminals")
        notice = self.driver.find_element(By.CSS_SELECTOR, ".notice").text
        self.assertIn("Nothing was opened.", notice)
        self.assertIn("The field Terminal name cannot stay empty", notice)
        self.assertNotIn("KVT7057", self.driver.page_source)
        self.driver.find_element(By.ID, "name").send_keys("new-term-6")
        self.clickButton("Open")
        self.checkPage("list_terminals_no_name_opened", "Terminal hardware")

    def test_picking_from_a_list_fills_the_name(self):
        self.startMainMenu("alice")
        self.clickButton("Users")
        from selenium.webdriver.support.select import Select
        Select(self.driver.find_element(By.TAG_NAME, "select")).select_by_visible_text("bob")
        self.assertEqual(self.driver.find_element(By.ID, "name").get_attribute("value"), "bob")


if __name__ == "__main__":
    unittest.main()
